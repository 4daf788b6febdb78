// What the chat takes from the learning loop: the adaptive rules learned from
// feedback and the memories related to the question. Both read the learning
// slot under its lock; they block on the database, so run them on the
// blocking pool.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "learning/learning_state.hpp"

namespace koripan::ai_engine {

using learning::LearningSlot;

// The adaptive-rules section, or none while the learning database is not open.
// Fails only when the learning slot's lock is poisoned.
Result<std::optional<std::string>> read_adaptive_rules(Guarded<LearningSlot>& slot);

// The memory section for up to three memories related to the question. Every
// failure (poisoned lock, database not open, empty question, search error or
// spent time budget, no match) leaves the section out rather than delaying
// the answer.
std::optional<std::string> recall_memory_section(Guarded<LearningSlot>& slot, const std::string& question);

}  // namespace koripan::ai_engine
