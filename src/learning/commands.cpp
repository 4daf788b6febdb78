#include "learning/commands.hpp"

#include "main/command_surface.hpp"

namespace koripan::learning {

void register_commands(CommandSurface& /*surface*/) {}

}  // namespace koripan::learning
