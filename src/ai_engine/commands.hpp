// Registers this module's commands on the command surface.
#pragma once

#include "common/guarded.hpp"
#include "learning/learning_state.hpp"

namespace koripan {
class CommandSurface;
}

namespace koripan::ai_engine {

// `chat_stream`, `chat` and `cancel_chat`. The chat commands read learned
// rules and memories from `learning`, which must outlive the surface.
void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning);

}  // namespace koripan::ai_engine
