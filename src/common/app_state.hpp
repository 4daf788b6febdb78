// Login state of the single local user, shared by the commands behind one lock.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace koripan {

// Public record of one local account.
struct UserInfo {
    std::string id;
    std::string email;
    std::string name;
    std::optional<std::string> avatar;  // no operation sets it
    std::string created_at;             // whole seconds since the Unix epoch, decimal
};

// `is_authenticated` is true exactly when `current_user` is present.
struct AppState {
    bool is_authenticated = false;
    std::optional<UserInfo> current_user;
};

Json to_json(const UserInfo& user);
Json to_json(const AppState& state);

}  // namespace koripan
