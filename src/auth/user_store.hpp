// The local account store (users.json) and the saved session (session.json),
// both in the data folder, both readable by the owner only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/app_state.hpp"
#include "common/environment.hpp"
#include "common/result.hpp"

namespace koripan::auth {

// The account that start-up logs in when no saved session names a known user.
inline constexpr const char* DEFAULT_USER_EMAIL = "user@koripan.local";

// One account as stored. `password` is the self-describing salted hash, never
// the password itself.
struct StoredUser {
    std::string id;
    std::string email;  // compared byte for byte
    std::string name;
    std::string password;
    std::string created_at;  // whole seconds since the Unix epoch, decimal
};

struct SessionData {
    std::string user_id;
    std::string token;
};

UserInfo to_user_info(const StoredUser& user);

// Data folder joined with the file name; fails with the data folder's error.
Result<std::filesystem::path> users_path(const Environment& env);
Result<std::filesystem::path> session_path(const Environment& env);

// All accounts in creation order; a missing file is an empty store.
// Fails with "读取用户数据失败: ..." or "解析用户数据失败: ...".
Result<std::vector<StoredUser>> load_users(const Environment& env);

// Appends the account unless one with the same e-mail is already stored. The
// check and the rewrite happen under one lock on the store, so simultaneous
// registrations neither lose an account nor store an e-mail twice.
enum class AddOutcome { added, email_taken };
Result<AddOutcome> add_user_unless_email_taken(const Environment& env, const StoredUser& user);

// Writes session.json, replacing any previous one.
Result<void> save_session(const Environment& env, const SessionData& session);

// The saved session, or nothing when it is missing, unreadable or invalid.
std::optional<SessionData> read_session(const Environment& env);

// Removes temporary files of users.json and session.json left by a process
// killed between writing and renaming them (they may hold password hashes or
// a session token). Called at start.
Result<void> remove_stale_temporaries(const Environment& env);

}  // namespace koripan::auth
