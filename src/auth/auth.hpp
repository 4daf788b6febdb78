// Signing in and out: the start-up restore of the login state and the
// operations behind the `login`, `register` and `logout` commands.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "common/app_state.hpp"
#include "common/environment.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::auth {

struct LoginRequest {
    std::string email;
    std::string password;
};

struct RegisterRequest {
    std::string email;
    std::string password;
    std::string name;
};

// Outcome of login and register. A wrong password or a taken e-mail is a
// normal answer with `success` false, not a failure.
struct AuthResponse {
    bool success = false;
    std::optional<UserInfo> user;
    std::optional<std::string> token;
    std::string message;
};

Json to_json(const AuthResponse& response);

// Logs in the user of the saved session or, failing that, the default account,
// registering it first when absent (announced on `out`). Every failing path
// fails before the state is written.
Result<void> restore_auth_state(const Environment& env, Guarded<AppState>& app_state, std::ostream& out);

// Checks the password and, on a match, logs the account in. A poisoned state
// lock skips the state update; the answer is the same.
Result<AuthResponse> login(const Environment& env, const LoginRequest& request, Guarded<AppState>& app_state);

// Stores a new account without logging it in.
Result<AuthResponse> register_account(const Environment& env, const RegisterRequest& request);

// Logs out and deletes the saved session.
Result<void> logout(const Environment& env, Guarded<AppState>& app_state);

}  // namespace koripan::auth
