// The owner's own red lines: written, edited and deleted by the owner (the
// `add_owner_redline`, `update_owner_redline` and `delete_owner_redline`
// commands). They live beside the learned rules in dynamic_redlines, marked by
// their trigger keywords, and go into every prompt like them; learned rules
// never rewrite them. Callers hold the learning slot; each function takes the
// connection lock itself. Errors are Chinese texts that say what to fix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::learning {

class LearningState;

inline constexpr const char* kOwnerRuleKeywords = R"(["owner"])";
inline constexpr std::size_t kMaxOwnerRuleCharacters = 500;

// The rule as stored and sent to the model: a heading, then the owner's words.
std::string owner_rule_text(std::string_view wording);
// The owner's words of a stored owner rule (the text after the heading).
std::string owner_wording(std::string_view rule_text);

// Gives the new rule's id. Errors: "红线内容不能为空…", "红线内容太长…",
// "保存红线失败: {error}".
Result<std::int64_t> add_owner_redline(LearningState& learning, const std::string& wording);
// Errors as add_owner_redline, and for an id that is no owner's rule.
Result<void> update_owner_redline(LearningState& learning, std::int64_t id, const std::string& wording);
Result<void> delete_owner_redline(LearningState& learning, std::int64_t id);

}  // namespace koripan::learning
