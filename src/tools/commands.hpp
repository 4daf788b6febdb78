// Registers this module's commands on the command surface.
#pragma once

namespace koripan {
class CommandSurface;
}

namespace koripan::tools {

void register_commands(CommandSurface& surface);

}  // namespace koripan::tools
