#include "skill_manager/commands.hpp"

#include "main/command_surface.hpp"

namespace koripan::skill_manager {

void register_commands(CommandSurface& /*surface*/) {}

}  // namespace koripan::skill_manager
