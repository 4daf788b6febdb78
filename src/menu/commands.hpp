// Registers `analyze_menu` on the command surface.
#pragma once

namespace koripan {
class CommandSurface;
}

namespace koripan::menu {

void register_commands(CommandSurface& surface);

}  // namespace koripan::menu
