// Registers this module's commands on the command surface.
#pragma once

#include "common/guarded.hpp"
#include "learning/learning_state.hpp"

namespace koripan {
class CommandSurface;
}

namespace koripan::learning {

// The commands read and write the learning state held in `learning`, which
// must outlive the surface.
void register_commands(CommandSurface& surface, Guarded<LearningSlot>& learning);

}  // namespace koripan::learning
