// Registers this module's commands on the command surface.
#pragma once

namespace koripan {
class CommandSurface;
}

namespace koripan::skill_manager {

void register_commands(CommandSurface& surface);

}  // namespace koripan::skill_manager
