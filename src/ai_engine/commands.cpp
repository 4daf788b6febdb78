#include "ai_engine/commands.hpp"

#include "main/command_surface.hpp"

namespace koripan::ai_engine {

void register_commands(CommandSurface& /*surface*/) {}

}  // namespace koripan::ai_engine
