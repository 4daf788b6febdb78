// The process-wide state that commands share: the login state and the learning
// slot (empty until the learning database has been opened at start).
#pragma once

#include <memory>

#include "common/app_state.hpp"
#include "common/guarded.hpp"

namespace koripan {
namespace learning {
class LearningState;
}

using LearningSlot = std::shared_ptr<learning::LearningState>;

struct ProcessState {
    Guarded<AppState> app_state;
    Guarded<LearningSlot> learning;
};

}  // namespace koripan
