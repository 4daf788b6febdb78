#include "common/app_state.hpp"

namespace koripan {

Json to_json(const UserInfo& user) {
    Json out = Json::object();
    out["id"] = user.id;
    out["email"] = user.email;
    out["name"] = user.name;
    out["avatar"] = user.avatar ? Json(*user.avatar) : Json(nullptr);
    out["created_at"] = user.created_at;
    return out;
}

Json to_json(const AppState& state) {
    Json out = Json::object();
    out["is_authenticated"] = state.is_authenticated;
    out["current_user"] = state.current_user ? to_json(*state.current_user) : Json(nullptr);
    return out;
}

}  // namespace koripan
