// The shell's own commands (get_app_state, get_macos_version) and the
// registration of every module's commands.
#pragma once

#include <string>

#include "main/command_surface.hpp"

namespace koripan {

void register_all_commands(CommandSurface& surface);

// Output of the system's version-reporting program, invalid UTF-8 replaced by
// U+FFFD; empty when the program cannot be started. Never fails.
std::string system_version_text();

}  // namespace koripan
