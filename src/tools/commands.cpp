#include "tools/commands.hpp"

#include "main/command_surface.hpp"

namespace koripan::tools {

void register_commands(CommandSurface& /*surface*/) {}

}  // namespace koripan::tools
