// Review of what the learning loop holds: overall statistics, the active
// negative cases, and marking a case resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::learning {

class LearningState;

struct ViolationCount {
    std::string violation_type;
    std::int64_t count = 0;  // feedbacks merged into the type's active cases
};

struct LearningStats {
    std::int64_t total_feedbacks = 0;
    std::int64_t positive_count = 0;
    std::int64_t negative_count = 0;
    std::int64_t active_negative_cases = 0;
    std::int64_t total_memories = 0;
    std::int64_t dynamic_redlines = 0;
    std::vector<ViolationCount> top_violations;  // at most 5, most frequent first
};

struct NegativeCase {
    std::int64_t id = 0;
    std::string user_query;
    std::string ai_response;
    std::string violation_type;
    std::string severity;
    std::optional<std::string> correct_guidance;
    std::optional<std::string> source_skill;
    std::int64_t count = 0;
    std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
    std::string status;
    std::optional<std::string> note;  // the owner's note when marking it handled
    // What the owner wrote with the 👎 ratings merged into it, newest first,
    // at most kCommentsPerCase.
    std::vector<std::string> comments;
};
inline constexpr int kCommentsPerCase = 5;

// An active red line or hint with the negative cases of its type (newest
// first, resolved ones too, at most kCasesPerRule), or a red line the owner
// wrote (no cases).
struct ActiveRule {
    std::int64_t id = 0;
    std::string rule_text;
    std::string severity;
    std::optional<std::string> violation_type;  // none for the owner's own rules
    std::optional<std::string> owner_wording;   // the owner's words, for the owner's own rules only
    std::string created_at;
    std::vector<NegativeCase> cases;
};
inline constexpr int kCasesPerRule = 20;
inline constexpr std::size_t kMaxCaseNoteCharacters = 500;

Json to_json(const ViolationCount& violation);
Json to_json(const LearningStats& stats);
Json to_json(const NegativeCase& negative_case);  // the specified keys, then `note` and `comments`
Json to_json(const ActiveRule& rule);

// A count that cannot be read is 0; a failing top-violations query fails the
// whole with the database's message.
Result<LearningStats> get_learning_stats(LearningState& learning);

// The active cases, newest first. Error: the database's message.
Result<std::vector<NegativeCase>> get_negative_cases(LearningState& learning);

// The rules in force, in the order of the prompt's section (hints first).
// Error: "读取规则失败: {error}".
Result<std::vector<ActiveRule>> get_active_rules(LearningState& learning);

// Marks the case resolved, keeping the owner's note when one is given; an
// unknown id changes nothing. The rule made from the case stays active.
// Errors: "备注太长：…", "更新案例状态失败: {error}".
Result<void> resolve_case(LearningState& learning, std::int64_t case_id,
                          const std::optional<std::string>& note = std::nullopt);

}  // namespace koripan::learning
