// The startup hook: banner, session restore and learning database, run once
// before the page is served. It always lets the program go on.
#pragma once

#include "common/environment.hpp"
#include "common/guarded.hpp"
#include "common/process_state.hpp"
#include "history/history_service.hpp"
#include "learning/learning_state.hpp"

namespace koripan {

inline constexpr const char* kStartupBanner = "Koripan 膳策 v1.0.1 (with Learning Loop) starting...";

// `history`, when given, is opened beside learning.db.
void run_startup_hook(const Environment& env, ProcessState& state, Guarded<learning::LearningSlot>& learning,
                      history::HistoryService* history = nullptr);

}  // namespace koripan
