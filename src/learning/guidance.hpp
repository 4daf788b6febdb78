// Guidance from learning: the active red lines and hints that feedback has
// produced, as one section of the chat's system prompt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace koripan::learning {

class LearningState;

// The section for the system prompt, or nothing when no rule is active or the
// rules cannot be read (the chat then goes on without it). Hints come before
// red lines. Takes the connection lock itself; callers hold the learning slot.
std::optional<std::string> build_adaptive_rules_section(LearningState& learning);

// The section's text for rules in the order they are shown; nothing when
// there are none.
std::optional<std::string> format_adaptive_rules_section(const std::vector<std::string>& rule_texts);

}  // namespace koripan::learning
