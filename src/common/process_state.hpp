// The state every command may share: the login state. Modules keep their own
// state (the learning database, the endpoints) and main composes them.
#pragma once

#include "common/app_state.hpp"
#include "common/guarded.hpp"

namespace koripan {

struct ProcessState {
    Guarded<AppState> app_state;
};

}  // namespace koripan
