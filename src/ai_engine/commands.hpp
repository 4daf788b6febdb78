// Registers this module's commands on the command surface.
#pragma once

namespace koripan {
class CommandSurface;
}

namespace koripan::ai_engine {

void register_commands(CommandSurface& surface);

}  // namespace koripan::ai_engine
