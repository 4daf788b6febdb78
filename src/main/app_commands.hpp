// The shell's own commands (get_app_state, get_macos_version) and the
// registration of every module's commands.
#pragma once

#include <memory>
#include <string>

#include "history/history_service.hpp"

#include "main/command_surface.hpp"

namespace koripan {

void register_all_commands(CommandSurface& surface, std::shared_ptr<history::HistoryService> history);

// Output of the system's version-reporting program, invalid UTF-8 replaced by
// U+FFFD; empty when the program cannot be started. Never fails.
std::string system_version_text();

}  // namespace koripan
