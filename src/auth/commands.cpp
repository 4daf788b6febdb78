#include "auth/commands.hpp"

#include "main/command_surface.hpp"

namespace koripan::auth {

void register_commands(CommandSurface& /*surface*/) {}

}  // namespace koripan::auth
