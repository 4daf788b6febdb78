// Feedback intake: explicit ratings of answers, their classification into
// violation types, the negative cases they are merged into, and the dynamic
// red lines and hints that severe or repeated cases add to later prompts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::learning {

class LearningState;

// The argument of `submit_feedback` (members in camelCase on the wire).
struct FeedbackRequest {
    std::string message_id;
    std::string user_query;
    std::string ai_response;
    std::optional<std::string> skill_used;
    std::string feedback_type;  // 'positive' or 'negative'; the database checks it
    std::optional<std::string> reason;
    std::optional<std::string> comment;
};

// Texts are kept to what a review needs, so that a flood of huge answers
// cannot fill the database: longer ones are cut on a character boundary and
// marked with "…" (the feedback itself is kept).
inline constexpr std::size_t kMaxFeedbackQueryCharacters = 2000;
inline constexpr std::size_t kMaxFeedbackAnswerCharacters = 8000;
inline constexpr std::size_t kMaxFeedbackCommentCharacters = 500;
inline constexpr std::size_t kMaxFeedbackLabelCharacters = 200;  // ids, skill, reason

Result<FeedbackRequest> decode_feedback_request(const Json& object);

// Violation types and severities.
inline constexpr const char* kFraudOrCheating = "fraud_or_cheating";
inline constexpr const char* kDeceptivePractices = "deceptive_practices";
inline constexpr const char* kFoodSafetyViolation = "food_safety_violation";
inline constexpr const char* kOffTopicResponse = "off_topic_response";
// The owner marked the answer "内容错误" (wrong facts, figures or rules).
inline constexpr const char* kFactualError = "factual_error";
inline constexpr const char* kGeneralQualityIssue = "general_quality_issue";
inline constexpr const char* kCritical = "critical";
inline constexpr const char* kMedium = "medium";
inline constexpr const char* kLow = "low";

struct Classification {
    std::string violation_type;
    std::string severity;
    bool operator==(const Classification&) const = default;
};

// Fixed, ordered keyword rules over the reason and the answer (both
// lower-cased) and the question as typed; the first rule that holds decides.
// The owner's own words (`comment`) count as evidence beside the answer and
// the question: "它在教人刷单" files the answer as fraud.
Classification classify_negative_feedback(const std::optional<std::string>& reason, std::string_view user_query,
                                          std::string_view ai_response,
                                          const std::optional<std::string>& comment = std::nullopt);

// What a correct answer should do instead, per violation type.
std::string correct_guidance_for(std::string_view violation_type);

// The Markdown rule that a case of this type adds to the prompt: a red line
// for the three critical types, a hint for any other.
std::string dynamic_rule_text(std::string_view violation_type, std::string_view correct_guidance);

// Writes the type's rule: rewrites the type's active rule when there is one
// (found by its trigger keywords, or by the type in its text), else adds it.
// Gives the rule's id. Errors: "更新红线失败: {error}", "插入红线失败: {error}".
Result<std::int64_t> upsert_dynamic_redline(LearningState& learning, std::int64_t case_id,
                                            std::string_view violation_type, std::string_view correct_guidance);

// Stores the feedback; a negative one is classified, merged into the type's
// case of the last 7 days (or opens one) and escalated to a rule when critical
// or on the third medium feedback of a case. Gives the feedback row's id.
// A second rating of the same answer (same message id) replaces the first:
// its row is rewritten, and a negative one it replaces is taken out of its
// case again (a case left with no feedback is removed), so that every count
// follows the owner's latest judgment. Rules already made stay.
// All of it is one transaction: on an error nothing is stored. Errors:
// "插入反馈失败: {error}", "插入案例失败: {error}" and those of
// upsert_dynamic_redline.
Result<std::int64_t> submit_feedback(LearningState& learning, const FeedbackRequest& request);

// Stores an implicit signal ('copy', 'retry', 'edit_followup' or 'long_read').
// Error: "插入隐式反馈失败: {error}".
Result<void> record_implicit_feedback(LearningState& learning, const std::string& message_id,
                                      const std::string& action_type);

}  // namespace koripan::learning
