// The shell's own commands (get_app_state, get_macos_version) and the
// registration of every module's commands.
#pragma once

#include <string>

#include "common/guarded.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "learning/learning_state.hpp"

namespace koripan {

// Registers every module's commands; `learning` must outlive the surface.
void register_all_commands(
    CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
    std::shared_ptr<history::HistoryService> history = std::make_shared<history::HistoryService>());

// Output of the system's version-reporting program (found through the
// environment's PATH), invalid UTF-8 replaced by
// U+FFFD; empty when the program cannot be started. Never fails.
std::string system_version_text(const Environment& env);

}  // namespace koripan
