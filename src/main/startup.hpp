// The startup hook: banner, session restore, learning and history databases, run once
// before the page is served. It always lets the program go on.
#pragma once

#include "common/process_state.hpp"
#include "history/history_service.hpp"

namespace koripan {

inline constexpr const char* kStartupBanner = "Koripan 膳策 v1.0.1 (with Learning Loop) starting...";

void run_startup_hook(ProcessState& state, history::HistoryService& history);

}  // namespace koripan
