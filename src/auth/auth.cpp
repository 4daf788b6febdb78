#include "auth/auth.hpp"

#include <chrono>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include "auth/credentials.hpp"
#include "auth/user_store.hpp"
#include "common/error_text.hpp"
#include "common/random_token.hpp"

namespace koripan::auth {

namespace {

constexpr const char* kDefaultUserName = "user";
constexpr const char* kDefaultUserIdPrefix = "default-user-";

// Time since the Unix epoch in the given unit; 0 for a clock set before it.
template <class Unit>
std::uint64_t since_epoch(const Environment& env) {
    const auto elapsed = std::chrono::duration_cast<Unit>(env.now().time_since_epoch());
    return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

const StoredUser* find_by_email(const std::vector<StoredUser>& users, const std::string& email) {
    for (const StoredUser& user : users) {
        if (user.email == email) return &user;
    }
    return nullptr;
}

const StoredUser* find_by_id(const std::vector<StoredUser>& users, const std::string& id) {
    for (const StoredUser& user : users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

void log_in(AppState& state, const StoredUser& user) {
    state.is_authenticated = true;
    state.current_user = to_user_info(user);
}

AuthResponse refusal(std::string message) {
    return AuthResponse{false, std::nullopt, std::nullopt, std::move(message)};
}

// Registers the default account when the store has none; the add is skipped
// if another writer stored it in the meantime. Its password is the empty one
// every install shares, so its hash need not be slow (see hash_public_password).
Result<void> create_default_user(const Environment& env, std::ostream& out) {
    auto hashed = hash_public_password("");
    if (!hashed) return std::move(hashed).take_error();
    const std::string now = std::to_string(since_epoch<std::chrono::seconds>(env));
    const StoredUser user{kDefaultUserIdPrefix + now, DEFAULT_USER_EMAIL, kDefaultUserName, std::move(*hashed), now};
    auto outcome = add_user_unless_email_taken(env, user);
    if (!outcome) return std::move(outcome).take_error();
    if (*outcome == AddOutcome::added) out << "  📝 已自动注册默认用户: " << DEFAULT_USER_EMAIL << std::endl;
    return {};
}

}  // namespace

Json to_json(const AuthResponse& response) {
    Json out = Json::object();
    out["success"] = response.success;
    out["user"] = response.user ? to_json(*response.user) : Json(nullptr);
    out["token"] = response.token ? Json(*response.token) : Json(nullptr);
    out["message"] = response.message;
    return out;
}

Result<void> restore_auth_state(const Environment& env, Guarded<AppState>& app_state, std::ostream& out) {
    // Leftovers of a killed write are removed whatever else happens; failing
    // to remove one does not stop the start.
    (void)remove_stale_temporaries(env);
    // A saved session counts only when it names a stored account; an unreadable
    // store is dealt with on the way to the default account.
    if (const auto session = read_session(env)) {
        const auto users = load_users(env);
        if (const StoredUser* user = users ? find_by_id(*users, session->user_id) : nullptr) {
            auto state = app_state.lock();
            if (!state) return std::move(state).take_error();
            log_in(**state, *user);
            return {};
        }
    }

    // An unreadable store is reported before the slow password hash of a
    // default account that could not be added anyway.
    auto users = load_users(env);
    if (!users) return std::move(users).take_error();
    if (find_by_email(*users, DEFAULT_USER_EMAIL) == nullptr) {
        if (auto created = create_default_user(env, out); !created) return created;
        users = load_users(env);
        if (!users) return std::move(users).take_error();
    }
    const StoredUser* user = find_by_email(*users, DEFAULT_USER_EMAIL);
    if (user == nullptr) return {};

    auto state = app_state.lock();
    if (!state) return std::move(state).take_error();
    log_in(**state, *user);
    // The login stands even when the session cannot be saved; the next start
    // then simply falls through to the default account again.
    (void)save_session(env, SessionData{user->id, random_hex_token()});
    return {};
}

Result<AuthResponse> login(const Environment& env, const LoginRequest& request, Guarded<AppState>& app_state) {
    auto users = load_users(env);
    if (!users) return std::move(users).take_error();
    const StoredUser* user = find_by_email(*users, request.email);
    if (user == nullptr) {
        return make_error("用户 " + capped_echo(request.email) + " 不存在，请先注册", ErrorCode::kNotFound);
    }
    if (!verify_password(request.password, user->password)) return refusal("密码错误");

    AuthResponse response{true, to_user_info(*user), random_hex_token(), "登录成功"};
    if (auto state = app_state.lock()) log_in(**state, *user);
    return response;
}

Result<AuthResponse> register_account(const Environment& env, const RegisterRequest& request) {
    auto users = load_users(env);
    if (!users) return std::move(users).take_error();
    if (find_by_email(*users, request.email) != nullptr) return refusal("该邮箱已注册");

    auto hashed = hash_password(request.password);
    if (!hashed) return std::move(hashed).take_error();
    StoredUser user{account_id(request.email, since_epoch<std::chrono::nanoseconds>(env)), request.email, request.name,
                    std::move(*hashed), std::to_string(since_epoch<std::chrono::seconds>(env))};
    // The store is read again under its lock: another registration of the same
    // e-mail may have landed while the password was being hashed.
    auto outcome = add_user_unless_email_taken(env, user);
    if (!outcome) return std::move(outcome).take_error();
    if (*outcome == AddOutcome::email_taken) return refusal("该邮箱已注册");
    return AuthResponse{true, to_user_info(user), random_hex_token(),
                        "注册成功！欢迎加入 Koripan 膳策 🦞"};
}

Result<void> logout(const Environment& env, Guarded<AppState>& app_state) {
    if (auto state = app_state.lock()) {
        (*state)->is_authenticated = false;
        (*state)->current_user.reset();
    }
    auto path = session_path(env);
    if (!path) return std::move(path).take_error();
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) return make_error("删除session失败: " + ec.message());
    return {};
}

}  // namespace koripan::auth
