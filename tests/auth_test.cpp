/*
 * Tests the authentication layer end to end against a temporary home directory. It covers account
 * id hashing, password hashing, the start-up restore of the login state, the users.json and
 * session.json stores, and the login, register and logout commands reached through a command
 * surface. AuthTest takes home, surface, state and console from CommandHarness, and its start()
 * runs one restore into a fresh Guarded<AppState>, so only the files on disk carry over from one
 * start to the next. Most tests call start() once to create the default account and session, then
 * change files or call commands, restart, and compare exact file text, permission bits and an
 * AppState snapshot. The last test forks writers, kills them in the middle of rewrites, and checks
 * that the store stays parseable and that leftover temporaries are removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "auth/auth.hpp"
#include "auth/commands.hpp"
#include "auth/credentials.hpp"
#include "auth/user_store.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "main/startup.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan::auth {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes so comparisons see exact formatting, newlines included; a file that cannot be
// opened gives an empty string rather than an exception.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the parent folders first so a test can plant a file in the data folder before any auth
// code has made it; the temporary ofstream flushes and closes at the end of the statement.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Masks to the nine rwx bits, so 0600 means owner read/write only; a failed stat is recorded as a
// test failure and the zeroed struct then yields 0.
unsigned permission_bits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

// Copies the state out while the lock is held so callers can inspect it after the guard is
// released; a poisoned guard throws instead of handing back state.
AppState snapshot(Guarded<AppState>& guarded) {
    auto state = guarded.lock();
    if (!state) throw std::runtime_error(state.error());
    return **state;
}

// Throws while a lock object is alive so unwinding releases it during an exception, and asserts
// that this leaves the guard poisoned, which is the precondition the poisoning test depends on.
void poison(Guarded<AppState>& guarded) {
    try {
        auto state = guarded.lock();
        ASSERT_TRUE(state.ok());
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(guarded.is_poisoned());
}

class AuthTest : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // Every path is derived from the harness home, so a test that changes HOME through home.env()
    // moves all of these lookups with it.
    fs::path folder() const { return home.home() / ".koripan"; }
    fs::path users_file() const { return folder() / "users.json"; }
    fs::path session_file() const { return folder() / "session.json"; }

    // One start-up restore into a fresh login state, as a new process would do.
    struct Start {
        Result<void> outcome;
        std::string output;
        AppState state;
    };
    // A fresh guard and output stream for each call model a new process: nothing in memory
    // survives from one start to the next.
    Start start() {
        Guarded<AppState> app_state;
        std::ostringstream out;
        auto outcome = restore_auth_state(env(), app_state, out);
        AppState state = snapshot(app_state);
        return Start{std::move(outcome), out.str(), state};
    }

    const Environment& env() { return home.env(); }
};

// ---- ids, hashes, tokens -------------------------------------------------

TEST(AccountIdTest, SipHashMatchesReferenceDigests) {
    // Inputs already carry the trailing 0xFF; they cover the short, the
    // exactly-one-word and the multi-word paths, and non-ASCII bytes.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"a@b.c\xff", 0xa4f119f84c8fcbf7ULL},           {"abcdefg\xff", 0x2295ef44bd078ae9ULL},
        {"abcdefghijklmno\xff", 0x3f016393f7fd4069ULL}, {"user@koripan.local\xff", 0x0e9770c154e45b2eULL},
        {"店主@例子.中国\xff", 0xcae6def9edaf625fULL},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(siphash13(input), digest) << input;
}

// The id is the digest in hex followed by the time in hex, neither zero-padded: 0x17d4c0 appends
// "17d4c0", the digest beginning 0e loses its leading zero, and time 0 adds a single "0".
TEST(AccountIdTest, DigestAndTimeAreJoinedInHexWithoutLeadingZeros) {
    EXPECT_EQ(account_id("a@b.c", 0x17d4c0), "a4f119f84c8fcbf717d4c0");
    EXPECT_EQ(account_id("user@koripan.local", 0), "e9770c154e45b2e0");
}

TEST(CredentialsTest, HashesVerifyOnlyTheirOwnPassword) {
    auto hashed = hash_password("秘密 pass");
    ASSERT_TRUE(hashed.ok()) << hashed.error();
    // rfind(x, 0) == 0 is a prefix test: the encoded hash must start with the argon2id identifier.
    EXPECT_EQ(hashed->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hashed->find("秘密"), std::string::npos);
    EXPECT_TRUE(verify_password("秘密 pass", *hashed));
    EXPECT_FALSE(verify_password("秘密 Pass", *hashed));
    EXPECT_FALSE(verify_password("", *hashed));
    // Text that is not an encoded hash makes verification return false rather than fail some other
    // way.
    EXPECT_FALSE(verify_password("秘密 pass", "plain text, not a hash"));

    auto again = hash_password("秘密 pass");
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, *hashed) << "every hash has its own salt";
}

// The cost parameters recorded in each encoded prefix show that hash_password keeps the full cost
// even for an empty password, and only hash_public_password uses m=8,t=1. The cheap hash must
// still accept exactly "" and reject a single space.
TEST(CredentialsTest, OnlyTheSharedEmptyPasswordGetsTheSmallestCostAndBothVerifyAlike) {
    const struct {
        Result<std::string> hashed;
        const char* recorded_cost;
    } cases[] = {
        {hash_password(""), "$argon2id$v=19$m=65536,t=2,p=1$"},
        {hash_password("秘密"), "$argon2id$v=19$m=65536,t=2,p=1$"},
        {hash_public_password(""), "$argon2id$v=19$m=8,t=1,p=1$"},
    };
    for (const auto& [hashed, recorded_cost] : cases) {
        ASSERT_TRUE(hashed.ok()) << hashed.error();
        EXPECT_EQ(hashed->rfind(recorded_cost, 0), 0u) << *hashed;
    }
    EXPECT_TRUE(verify_password("", *cases[2].hashed));
    EXPECT_FALSE(verify_password(" ", *cases[2].hashed));
}

// ---- start-up restore ----------------------------------------------------

TEST_F(AuthTest, FirstStartRegistersAndLogsInTheDefaultAccount) {
    // Taken before the start so the stored created_at seconds can be bounded from below.
    const auto before = std::chrono::system_clock::now();
    Start first = start();
    ASSERT_TRUE(first.outcome.ok()) << first.outcome.error();
    EXPECT_EQ(first.output, std::string("  📝 已自动注册默认用户: ") + DEFAULT_USER_EMAIL + "\n");

    auto users = load_users(env());
    ASSERT_TRUE(users.ok());
    ASSERT_EQ(users->size(), 1u);
    const StoredUser& user = users->front();
    // created_at is decimal epoch seconds stored as text, and the default account id is
    // "default-user-" followed by that same text.
    const auto seconds = std::stoll(user.created_at);
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_EQ(user.id, "default-user-" + user.created_at);
    EXPECT_EQ(user.email, DEFAULT_USER_EMAIL);
    EXPECT_EQ(user.name, "user");
    EXPECT_TRUE(verify_password("", user.password));
    EXPECT_EQ(user.password.rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u)
        << "the shared empty password needs no slow hash";

    ASSERT_TRUE(first.state.is_authenticated);
    ASSERT_TRUE(first.state.current_user.has_value());
    // Comparing the dumped JSON fixes both the key order and the null avatar of the restored user.
    EXPECT_EQ(to_json(first.state).dump(),
              R"({"is_authenticated":true,"current_user":{"id":")" + user.id +
                  R"(","email":"user@koripan.local","name":"user","avatar":null,"created_at":")" + user.created_at +
                  R"("}})");

    const std::string session_text = read_text(session_file());
    const auto session = read_session(env());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user_id, user.id);
    // Pins the exact session layout: two-space indentation, user_id before token, and no trailing
    // newline.
    EXPECT_EQ(session_text, "{\n  \"user_id\": \"" + user.id + "\",\n  \"token\": \"" + session->token + "\"\n}");

    // Both files hold secrets: owner-only, and nothing secret on the console.
    EXPECT_EQ(permission_bits(users_file()), 0600u);
    EXPECT_EQ(permission_bits(session_file()), 0600u);
    // The console output must contain neither the session token nor any encoded password hash.
    EXPECT_EQ(first.output.find(session->token), std::string::npos);
    EXPECT_EQ(first.output.find("argon2"), std::string::npos);
}

// After the first start, a second start prints nothing and leaves both files byte-identical, so a
// valid session causes no rewrite.
TEST_F(AuthTest, SecondStartRestoresTheSavedSessionQuietly) {
    ASSERT_TRUE(start().outcome.ok());
    const std::string users_before = read_text(users_file());
    const std::string session_before = read_text(session_file());

    Start second = start();
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    EXPECT_EQ(second.output, "");
    ASSERT_TRUE(second.state.current_user.has_value());
    EXPECT_EQ(second.state.current_user->email, DEFAULT_USER_EMAIL);
    EXPECT_EQ(read_text(users_file()), users_before);
    EXPECT_EQ(read_text(session_file()), session_before);
}

// Restore only looks up the session's user_id in the store: an arbitrary token is accepted, and it
// is left in the file unchanged.
TEST_F(AuthTest, SessionOfARegisteredUserIsRestoredWithoutConsultingTheToken) {
    ASSERT_TRUE(start().outcome.ok());
    auto registered = register_account(env(), {"chef@example.com", "pw", "主厨"});
    ASSERT_TRUE(registered.ok() && registered->success);
    ASSERT_TRUE(save_session(env(), {registered->user->id, "any token at all"}).ok());

    Start next = start();
    ASSERT_TRUE(next.outcome.ok());
    ASSERT_TRUE(next.state.current_user.has_value());
    EXPECT_EQ(next.state.current_user->id, registered->user->id);
    EXPECT_EQ(next.state.current_user->name, "主厨");
    EXPECT_EQ(read_session(env())->token, "any token at all");
}

// Logout clears the state and deletes session.json but keeps users.json, and a second logout with
// no session file still succeeds. The next start then logs the existing default account in without
// registering it again and writes a new token.
TEST_F(AuthTest, LogoutThenRestartLogsTheDefaultAccountInAgain) {
    ASSERT_TRUE(start().outcome.ok());
    const std::string old_session = read_text(session_file());

    // A separate guard is restored here so that logout has a logged-in state to clear.
    Guarded<AppState> app_state;
    std::ostringstream out;
    ASSERT_TRUE(restore_auth_state(env(), app_state, out).ok());
    ASSERT_TRUE(logout(env(), app_state).ok());
    EXPECT_FALSE(snapshot(app_state).is_authenticated);
    EXPECT_FALSE(snapshot(app_state).current_user.has_value());
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_TRUE(fs::exists(users_file()));
    EXPECT_TRUE(logout(env(), app_state).ok()) << "logging out twice is harmless";

    Start next = start();
    ASSERT_TRUE(next.outcome.ok());
    EXPECT_EQ(next.output, "") << "the default account already exists";
    EXPECT_EQ(next.state.current_user->email, DEFAULT_USER_EMAIL);
    ASSERT_TRUE(fs::exists(session_file()));
    EXPECT_NE(read_text(session_file()), old_session) << "a new token is issued";
    EXPECT_EQ(load_users(env())->size(), 1u);
}

// Each broken session is treated as if there were no session: an unknown user, a missing token, a
// non-object and unparsable text all lead to the default login and a rewritten session.json.
TEST_F(AuthTest, UnusableSessionFilesFallThroughToTheDefaultAccount) {
    ASSERT_TRUE(start().outcome.ok());
    const std::string default_id = load_users(env())->front().id;
    const std::string broken_sessions[] = {
        R"({"user_id": "no-such-user", "token": "t"})",
        R"({"user_id": "default-user-1"})",
        R"(["not", "an", "object"])",
        "{ truncated",
    };
    for (const std::string& text : broken_sessions) {
        write_text(session_file(), text);
        Start next = start();
        ASSERT_TRUE(next.outcome.ok()) << text;
        EXPECT_EQ(next.state.current_user->id, default_id) << text;
        EXPECT_EQ(read_session(env())->user_id, default_id) << "session.json is rewritten: " << text;
    }
}

TEST_F(AuthTest, CorruptOrUnreadableStoreIsReportedAndNeverOverwritten) {
    struct Case {
        const char* contents;  // nullptr: users.json is `special` instead of a file
        const char* error_prefix;
        const char* special = nullptr;  // "folder", or "fifo" (opening one with no writer must not wait)
    };
    // The first four cases fail while parsing (truncated JSON, an object instead of an array, an
    // entry with no password, an empty file). A folder or a FIFO fails while reading, and the FIFO
    // has a fixed reason.
    const Case cases[] = {
        {"[{\"id\": \"x\", \"email\": ", "解析用户数据失败: "},
        {"{\"id\": \"x\"}", "解析用户数据失败: "},
        {"[{\"id\": \"x\", \"email\": \"e\", \"name\": \"n\", \"created_at\": \"1\"}]", "解析用户数据失败: "},
        {"", "解析用户数据失败: "},
        {nullptr, "读取用户数据失败: ", "folder"},
        {nullptr, "读取用户数据失败: 不是普通文件", "fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : c.special);
        // remove_all also clears a folder or FIFO left at this path by the previous case.
        fs::remove_all(users_file());
        if (c.contents != nullptr) {
            write_text(users_file(), c.contents);
        } else if (std::string_view(c.special) == "folder") {
            fs::create_directories(users_file());
        } else {
            ASSERT_EQ(::mkfifo(users_file().c_str(), 0600), 0);
        }
        // All three operations must fail with the same prefix, so start, register and login share
        // one store loader.
        const auto matches = [&](const std::string& error) { return error.rfind(c.error_prefix, 0) == 0; };

        Start started = start();
        ASSERT_FALSE(started.outcome.ok());
        EXPECT_TRUE(matches(started.outcome.error())) << started.outcome.error();
        EXPECT_EQ(started.output, "");
        EXPECT_FALSE(started.state.is_authenticated);
        EXPECT_FALSE(fs::exists(session_file()));

        auto registered = register_account(env(), {"new@example.com", "pw", "n"});
        ASSERT_FALSE(registered.ok());
        EXPECT_TRUE(matches(registered.error())) << registered.error();

        Guarded<AppState> app_state;
        auto logged_in = login(env(), {DEFAULT_USER_EMAIL, ""}, app_state);
        ASSERT_FALSE(logged_in.ok());
        EXPECT_TRUE(matches(logged_in.error())) << logged_in.error();

        // Only regular-file cases can be compared; identical contents show that no operation
        // rewrote the broken store.
        if (c.contents != nullptr) {
            EXPECT_EQ(read_text(users_file()), c.contents);
        }
    }
}

// Errors must point at a line or an expected type, and the hash is embedded in every broken
// document so that any quoting of stored text would expose "argon2".
TEST_F(AuthTest, StoreErrorsLocateTheFaultWithoutQuotingStoredValues) {
    // The restore failure is printed on the console, so a hash in the file
    // must never reach the message.
    const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ";
    const std::pair<std::string, std::string> cases[] = {
        {"[\n  {\n    \"id\": \"x\",\n    \"password\": \"" + hash, "line 4"},
        {"[\n  {\n    \"id\": oops" + hash + "\n]", "line 3"},
        {"\"" + hash + "\"", "invalid type: string, expected a sequence"},
        {"[\"" + hash + "\"]", "invalid type: string, expected a map"},
        {R"([{"id": "x", "email": "e", "name": "n", "password": 5, "created_at": "1"}])",
         "invalid type: number, expected a string for `password`"},
    };
    for (const auto& [text, expected] : cases) {
        write_text(users_file(), text);
        auto users = load_users(env());
        ASSERT_FALSE(users.ok()) << text;
        EXPECT_EQ(users.error().rfind("解析用户数据失败: ", 0), 0u) << users.error();
        EXPECT_NE(users.error().find(expected), std::string::npos) << users.error();
        EXPECT_EQ(users.error().find("argon2"), std::string::npos) << users.error();
    }
}

// Restore fails on the poisoned guard with kPoisonedLockError, but login with the default e-mail
// and empty password and then logout both succeed on that same guard.
TEST_F(AuthTest, PoisonedLoginStateFailsTheRestoreButNotLoginOrLogout) {
    Guarded<AppState> app_state;
    poison(app_state);
    std::ostringstream out;
    auto restored = restore_auth_state(env(), app_state, out);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), kPoisonedLockError);

    auto logged_in = login(env(), {DEFAULT_USER_EMAIL, ""}, app_state);
    ASSERT_TRUE(logged_in.ok()) << logged_in.error();
    EXPECT_TRUE(logged_in->success);
    EXPECT_TRUE(logout(env(), app_state).ok());
}

// HOME points at a regular file, so the data folder cannot be created beneath it. Every operation,
// logout included, then reports the folder-creation prefix, and the state stays logged out.
TEST_F(AuthTest, UncreatableDataFolderFailsEveryOperation) {
    const fs::path blocker = home.root() / "not-a-folder";
    write_text(blocker, "x");
    home.env().set("HOME", blocker.string());

    Guarded<AppState> app_state;
    std::ostringstream out;
    const auto is_folder_error = [](const std::string& error) { return error.rfind("创建目录失败: ", 0) == 0; };
    auto restored = restore_auth_state(env(), app_state, out);
    ASSERT_FALSE(restored.ok());
    EXPECT_TRUE(is_folder_error(restored.error())) << restored.error();
    EXPECT_FALSE(snapshot(app_state).is_authenticated);

    auto logged_in = login(env(), {"a@b.c", "x"}, app_state);
    ASSERT_FALSE(logged_in.ok());
    EXPECT_TRUE(is_folder_error(logged_in.error()));
    auto registered = register_account(env(), {"a@b.c", "x", "n"});
    ASSERT_FALSE(registered.ok());
    EXPECT_TRUE(is_folder_error(registered.error()));
    auto logged_out = logout(env(), app_state);
    ASSERT_FALSE(logged_out.ok());
    EXPECT_TRUE(is_folder_error(logged_out.error()));
}

// A non-empty folder sits at the session path and cannot be removed as a file, so logout must
// report the deletion failure instead of succeeding.
TEST_F(AuthTest, LogoutReportsASessionThatCannotBeDeleted) {
    fs::create_directories(session_file() / "occupied");
    Guarded<AppState> app_state;
    auto logged_out = logout(env(), app_state);
    ASSERT_FALSE(logged_out.ok());
    EXPECT_EQ(logged_out.error().rfind("删除session失败: ", 0), 0u) << logged_out.error();
}

// Two hooks run with separate process states. The first prints the banner, the auto-registration
// line and the success line; after users.json is corrupted, the second prints the banner and a
// warning that includes the parse-error prefix, and its state stays logged out.
TEST_F(AuthTest, StartupHookPrintsTheRestoreOutcomeAfterTheBanner) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    run_startup_hook(env(), state, learning);
    write_text(users_file(), "not json");
    ProcessState second;
    Guarded<learning::LearningSlot> second_learning;
    run_startup_hook(env(), second, second_learning);
    // std::cout is restored before any assertion, because an ASSERT that returns early would
    // otherwise leave std::cout pointing at the local buffer.
    std::cout.rdbuf(saved);

    const std::string text = captured.str();
    const std::string banner = std::string(kStartupBanner) + "\n";
    const std::string first_start = banner + "  📝 已自动注册默认用户: user@koripan.local\n✅ 认证状态已恢复\n";
    EXPECT_EQ(text.rfind(first_start, 0), 0u) << text;
    // The search for the second banner starts after the first start's output, so the warning found
    // later belongs to the second hook.
    const auto failed_start = text.find(banner, first_start.size());
    ASSERT_NE(failed_start, std::string::npos) << text;
    EXPECT_NE(text.find("⚠️ 认证状态恢复失败（将自动注册默认用户）: 解析用户数据失败: ",
                        failed_start),
              std::string::npos)
        << text;
    EXPECT_TRUE(snapshot(state.app_state).is_authenticated);
    EXPECT_FALSE(snapshot(second.app_state).is_authenticated);
}

// ---- commands ------------------------------------------------------------

class AuthCommandTest : public AuthTest {
protected:
    // Commands are registered in the constructor so every test can call them by name through
    // surface.
    AuthCommandTest() { register_commands(surface); }

    AppState app_state() { return snapshot(state.app_state); }
};

TEST_F(AuthCommandTest, LoginChecksThePasswordAndSwitchesTheUser) {
    // Restoring into the harness state first logs the default account in, giving a state that a
    // failed login must leave alone.
    ASSERT_TRUE(restore_auth_state(env(), state.app_state, console).ok());
    auto registered = surface.call(
        "register", {{"request", {{"email", "chef@example.com"}, {"password", "鱼香"}, {"name", "主厨"}}}});
    ASSERT_TRUE(registered.ok()) << registered.error();
    const AppState before = app_state();

    // A wrong password is an ordinary ok result with success false and no user or token, not a
    // command error.
    auto wrong = surface.call("login", {{"request", {{"email", "chef@example.com"}, {"password", "wrong"}}}});
    ASSERT_TRUE(wrong.ok()) << wrong.error();
    EXPECT_EQ(wrong->dump(), R"({"success":false,"user":null,"token":null,"message":"密码错误"})");
    EXPECT_EQ(to_json(app_state()), to_json(before));

    auto right = surface.call("login", {{"request", {{"email", "chef@example.com"}, {"password", "鱼香"}}}});
    ASSERT_TRUE(right.ok()) << right.error();
    EXPECT_EQ((*right)["success"], true);
    EXPECT_EQ((*right)["user"], (*registered)["user"]);
    // The token of a successful login is 64 characters long.
    EXPECT_EQ((*right)["token"].get<std::string>().size(), 64u);
    EXPECT_EQ((*right)["message"], "登录成功");
    EXPECT_EQ(to_json(app_state())["current_user"], (*right)["user"]);

    // Logging the default account in with an empty password switches the current user back and
    // rewrites the session to that user's id.
    auto default_user = surface.call("login", {{"request", {{"email", DEFAULT_USER_EMAIL}, {"password", ""}}}});
    ASSERT_TRUE(default_user.ok());
    EXPECT_EQ((*default_user)["success"], true);
    EXPECT_EQ(app_state().current_user->email, DEFAULT_USER_EMAIL);
    EXPECT_EQ(read_session(env())->user_id, app_state().current_user->id);
}

TEST_F(AuthCommandTest, LoginErrors) {
    // The error quotes the e-mail byte for byte, with no trimming or case folding, so the trailing
    // space stays in the message.
    auto unknown = surface.call("login", {{"request", {{"email", "Nobody@x.cn "}, {"password", ""}}}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "用户 Nobody@x.cn  不存在，请先注册");

    // Argument errors come before any file is read: the corrupt store is not reported.
    write_text(users_file(), "corrupt");
    // The cases are: no arguments, fields given without the request wrapper, no password, a
    // non-string e-mail, and a request that is not an object.
    const std::pair<Json, std::string> bad_calls[] = {
        {Json::object(), "missing required key request"},
        {{{"email", "a"}, {"password", "b"}}, "missing required key request"},
        {{{"request", {{"email", "a"}}}}, "missing field `password`"},
        {{{"request", {{"email", 1}, {"password", "b"}}}}, "invalid type"},
        {{{"request", "a"}}, "invalid type"},
    };
    for (const auto& [args, expected] : bad_calls) {
        auto result = surface.call("login", args);
        ASSERT_FALSE(result.ok()) << args.dump();
        EXPECT_NE(result.error().find(expected), std::string::npos) << result.error();
        // The corrupt store written above must not appear in the error, which shows that arguments
        // are checked before the file is read.
        EXPECT_EQ(result.error().find("解析用户数据失败"), std::string::npos);
    }
    // Register additionally requires name.
    auto missing_name = surface.call("register", {{"request", {{"email", "a"}, {"password", "b"}}}});
    ASSERT_FALSE(missing_name.ok());
    EXPECT_NE(missing_name.error().find("missing field `name`"), std::string::npos) << missing_name.error();
}

// Registration stores the account but neither logs it in nor writes a session; an empty password
// and an empty name are both accepted.
TEST_F(AuthCommandTest, RegisterStoresWithoutLoggingInAndRefusesATakenEmail) {
    auto registered =
        surface.call("register", {{"request", {{"email", "Boss@Example.com"}, {"password", ""}, {"name", ""}}}});
    ASSERT_TRUE(registered.ok()) << registered.error();
    EXPECT_EQ((*registered)["success"], true);
    EXPECT_EQ((*registered)["message"], "注册成功！欢迎加入 Koripan 膳策 🦞");
    const Json& user = (*registered)["user"];
    // With time 0 the id ends in a single "0"; dropping it leaves the digest hex, which the real
    // id must start with whatever its creation time.
    std::string digest = account_id("Boss@Example.com", 0);
    digest.pop_back();  // the "0" of the zero time
    EXPECT_EQ(user["id"].get<std::string>().rfind(digest, 0), 0u);
    EXPECT_EQ(user["email"], "Boss@Example.com");
    EXPECT_EQ(user["avatar"], nullptr);
    EXPECT_FALSE(app_state().is_authenticated);
    EXPECT_FALSE(fs::exists(session_file()));

    const std::string stored = read_text(users_file());
    // The token returned by register must not appear in the store.
    EXPECT_EQ(stored.find((*registered)["token"].get<std::string>()), std::string::npos);
    EXPECT_NE(stored.find("$argon2id$v=19$m=65536,t=2,p=1$"), std::string::npos)
        << "a chosen password, even an empty one, keeps the full cost";
    auto taken =
        surface.call("register", {{"request", {{"email", "Boss@Example.com"}, {"password", "x"}, {"name", "y"}}}});
    // A taken e-mail gives an ok result with success false, and the store stays byte-identical.
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken->dump(), R"({"success":false,"user":null,"token":null,"message":"该邮箱已注册"})");
    EXPECT_EQ(read_text(users_file()), stored);

    // E-mails are compared byte for byte: letter case makes a different account.
    auto other_case =
        surface.call("register", {{"request", {{"email", "boss@example.com"}, {"password", "x"}, {"name", "y"}}}});
    ASSERT_TRUE(other_case.ok());
    EXPECT_EQ((*other_case)["success"], true);
    ASSERT_EQ(load_users(env())->size(), 2u);
    EXPECT_NE((*other_case)["user"]["id"], user["id"]);
}

// Entries appear in registration order with four-space field indentation, and quotes inside the
// name are escaped. Each id starts with the matching siphash reference digest, which ties
// account_id to siphash13 over the e-mail followed by 0xFF.
TEST_F(AuthCommandTest, TwoAccountStoreHasTheExactIndentedForm) {
    ASSERT_TRUE(
        surface.call("register", {{"request", {{"email", "a@b.c"}, {"password", "1"}, {"name", "小王"}}}}).ok());
    ASSERT_TRUE(
        surface
            .call("register", {{"request", {{"email", "店主@例子.中国"}, {"password", "2"}, {"name", "老板 \"A\""}}}})
            .ok());
    auto users = load_users(env());
    ASSERT_TRUE(users.ok());
    ASSERT_EQ(users->size(), 2u);
    const StoredUser& a = (*users)[0];
    const StoredUser& b = (*users)[1];
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"id\": \"" +
        a.id +
        "\",\n"
        "    \"email\": \"a@b.c\",\n"
        "    \"name\": \"小王\",\n"
        "    \"password\": \"" +
        a.password +
        "\",\n"
        "    \"created_at\": \"" +
        a.created_at +
        "\"\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"" +
        b.id +
        "\",\n"
        "    \"email\": \"店主@例子.中国\",\n"
        "    \"name\": \"老板 \\\"A\\\"\",\n"
        "    \"password\": \"" +
        b.password +
        "\",\n"
        "    \"created_at\": \"" +
        b.created_at +
        "\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(read_text(users_file()), expected);
    EXPECT_EQ(a.id.rfind("a4f119f84c8fcbf7", 0), 0u);
    EXPECT_EQ(b.id.rfind("cae6def9edaf625f", 0), 0u);
    EXPECT_EQ(permission_bits(users_file()), 0600u);
}

// Thirty-six registrations go through the asynchronous invoke. All 32 distinct e-mails must
// succeed, exactly one of the four identical e-mails must win, and the store must end with 33
// entries with unique e-mails and ids and no leftover .tmp files.
TEST_F(AuthCommandTest, ConcurrentRegistrationsAreAllStoredAndEmailsStayUnique) {
    constexpr int kDistinct = 32;
    constexpr int kSameEmail = 4;
    std::vector<std::future<CommandResult>> pending;
    const auto invoke = [&](const std::string& email) {
        // The shared_ptr keeps the promise alive until the callback runs, whenever invoke
        // completes, and each future is pushed in call order.
        auto promise = std::make_shared<std::promise<CommandResult>>();
        pending.push_back(promise->get_future());
        surface.invoke("register", {{"request", {{"email", email}, {"password", "pw"}, {"name", email}}}},
                       [promise](CommandResult result) { promise->set_value(std::move(result)); });
    };
    for (int i = 0; i < kDistinct; ++i) invoke("owner" + std::to_string(i) + "@example.com");
    for (int i = 0; i < kSameEmail; ++i) invoke("same@example.com");

    int same_email_successes = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        CommandResult result = pending[i].get();
        ASSERT_TRUE(result.ok()) << result.error();
        // Futures were pushed in call order, so the first kDistinct indexes are the distinct
        // e-mails and the rest are the shared one.
        if (i < kDistinct) {
            EXPECT_EQ((*result)["success"], true);
        } else if ((*result)["success"] == true) {
            ++same_email_successes;
        } else {
            EXPECT_EQ((*result)["message"], "该邮箱已注册");
        }
    }
    EXPECT_EQ(same_email_successes, 1);

    auto users = load_users(env());
    ASSERT_TRUE(users.ok()) << users.error();
    ASSERT_EQ(users->size(), static_cast<std::size_t>(kDistinct + 1));
    std::set<std::string> emails;
    std::set<std::string> ids;
    for (const StoredUser& user : *users) {
        emails.insert(user.email);
        ids.insert(user.id);
    }
    EXPECT_EQ(emails.size(), users->size());
    EXPECT_EQ(ids.size(), users->size());
    for (const auto& entry : fs::directory_iterator(folder())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "leftover " << entry.path();
    }
}

TEST_F(AuthCommandTest, LogoutCommandAnswersNullAndEndsTheSession) {
    ASSERT_TRUE(restore_auth_state(env(), state.app_state, console).ok());
    auto result = surface.call("logout", Json::object());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_FALSE(app_state().is_authenticated);
    EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace koripan::auth

namespace koripan::auth {
namespace {

// ---- crash safety ---------------------------------------------------------

std::vector<fs::path> temporaries_in(const fs::path& folder) {
    // Matches ".tmp" anywhere in the file name, so a leftover the start-up cleanup skips is also
    // reported.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

// Two leftovers are planted in the form the writers leave (hidden name, .tmp, digits) and one with
// a non-numeric suffix. After the kill rounds, the next start must remove the first two and keep
// the third, and every file, including the lock file, must stay owner-only in an owner-only
// folder.
TEST_F(AuthTest, AKilledWriterLeavesAReadableStoreAndNoTemporaryAfterTheNextStart) {
    ASSERT_TRUE(start().outcome.ok());
    // A leftover the way a kill between write and rename leaves it.
    write_text(folder() / ".users.json.tmp123456", "[{\"password\": \"$argon2id$secret\"}]");
    write_text(folder() / ".session.json.tmp42", "{\"token\": \"secret\"}");
    write_text(folder() / ".users.json.tmp-not-ours", "kept");

    // Writers killed at random points of their rewrite loop.
    for (int round = 0; round < 8; ++round) {
        // The child inherits the fixture and its environment and loops until it is killed, so it
        // never returns into the test framework.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                const std::string suffix = std::to_string(round) + "-" + std::to_string(i);
                // The fields are positional: id, e-mail, name, encoded password, created_at. A
                // fake hash is enough because nothing verifies it here.
                StoredUser user{"id-" + suffix, "u" + suffix + "@x", "n", "$argon2id$hash", "1"};
                (void)add_user_unless_email_taken(env(), user);
                (void)save_session(env(), SessionData{user.id, "token"});
            }
        }
        ::usleep(20'000 + 7'000 * round);
        ::kill(child, SIGKILL);
        // waitpid reaps the child and makes sure it is gone before the store is read, so the load
        // sees only the state a kill left behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Whatever point the kill interrupted, users.json must still parse, so a half-written
        // temporary is never the live store.
        const auto users = load_users(env());
        ASSERT_TRUE(users.ok()) << "round " << round << ": " << users.error();
    }

    ASSERT_TRUE(start().outcome.ok());
    const auto left = temporaries_in(folder());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().filename(), ".users.json.tmp-not-ours");
    // The lock file exists after these writes and must have the same owner-only mode as the data
    // files.
    for (const char* name : {"users.json", "session.json", ".users.lock"}) {
        EXPECT_EQ(permission_bits(folder() / name), 0600u) << name;
    }
    EXPECT_EQ(permission_bits(folder()), 0700u);
}

}  // namespace
}  // namespace koripan::auth
