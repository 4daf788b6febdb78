#include "learning/review.hpp"

#include <array>

#include "learning/learning_state.hpp"

namespace koripan::learning {

namespace {

constexpr std::array<const char*, 6> kCountSql = {
    "SELECT count(*) FROM feedback",
    "SELECT count(*) FROM feedback WHERE feedback_type = 'positive'",
    "SELECT count(*) FROM feedback WHERE feedback_type = 'negative'",
    "SELECT count(*) FROM negative_cases WHERE status = 'active'",
    "SELECT count(*) FROM memories",
    "SELECT count(*) FROM dynamic_redlines WHERE is_active = 1",
};
// Per type, the feedbacks merged into its active cases.
constexpr const char* kTopViolationsSql =
    "SELECT violation_type, COALESCE(SUM(count), 0) AS total FROM negative_cases WHERE status = 'active' "
    "GROUP BY violation_type ORDER BY total DESC, violation_type ASC LIMIT 5";
constexpr const char* kActiveCasesSql =
    "SELECT id, user_query, ai_response, violation_type, severity, correct_guidance, source_skill, count, "
    "created_at, status FROM negative_cases WHERE status = 'active' ORDER BY created_at DESC, id DESC";
constexpr const char* kResolveCaseSql =
    "UPDATE negative_cases SET status = 'resolved', updated_at = CURRENT_TIMESTAMP WHERE id = ?1";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const ViolationCount& violation) {
    Json json = Json::object();
    json["violationType"] = violation.violation_type;
    json["count"] = violation.count;
    return json;
}

Json to_json(const LearningStats& stats) {
    Json json = Json::object();
    json["totalFeedbacks"] = stats.total_feedbacks;
    json["positiveCount"] = stats.positive_count;
    json["negativeCount"] = stats.negative_count;
    json["activeNegativeCases"] = stats.active_negative_cases;
    json["totalMemories"] = stats.total_memories;
    json["dynamicRedlines"] = stats.dynamic_redlines;
    json["topViolations"] = Json::array();
    for (const auto& violation : stats.top_violations) json["topViolations"].push_back(to_json(violation));
    return json;
}

Json to_json(const NegativeCase& negative_case) {
    Json json = Json::object();
    json["id"] = negative_case.id;
    json["userQuery"] = negative_case.user_query;
    json["aiResponse"] = negative_case.ai_response;
    json["violationType"] = negative_case.violation_type;
    json["severity"] = negative_case.severity;
    json["correctGuidance"] = optional_text(negative_case.correct_guidance);
    json["sourceSkill"] = optional_text(negative_case.source_skill);
    json["count"] = negative_case.count;
    json["createdAt"] = negative_case.created_at;
    json["status"] = negative_case.status;
    return json;
}

Result<LearningStats> get_learning_stats(LearningState& learning) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    Connection& connection = **db;

    std::array<std::int64_t, kCountSql.size()> counts{};
    for (std::size_t i = 0; i < kCountSql.size(); ++i) {
        if (auto query = connection.prepare(kCountSql[i])) {
            auto value = query->single_int64();
            counts[i] = value ? *value : 0;
        }
    }
    LearningStats stats;
    stats.total_feedbacks = counts[0];
    stats.positive_count = counts[1];
    stats.negative_count = counts[2];
    stats.active_negative_cases = counts[3];
    stats.total_memories = counts[4];
    stats.dynamic_redlines = counts[5];

    auto top = connection.prepare(kTopViolationsSql);
    if (!top) return std::move(top).take_error();
    for (;;) {
        auto row = top->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        stats.top_violations.push_back(ViolationCount{top->text(0), top->int64(1)});
    }
    return stats;
}

Result<std::vector<NegativeCase>> get_negative_cases(LearningState& learning) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    auto query = (*db)->prepare(kActiveCasesSql);
    if (!query) return std::move(query).take_error();
    std::vector<NegativeCase> cases;
    for (;;) {
        auto row = query->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        NegativeCase item;
        item.id = query->int64(0);
        item.user_query = query->text(1);
        item.ai_response = query->text(2);
        item.violation_type = query->text(3);
        item.severity = query->text(4);
        item.correct_guidance = query->optional_text(5);
        item.source_skill = query->optional_text(6);
        item.count = query->int64(7);
        item.created_at = query->text(8);
        item.status = query->text(9);
        cases.push_back(std::move(item));
    }
    return cases;
}

Result<void> resolve_case(LearningState& learning, std::int64_t case_id) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    auto update = (*db)->prepare(kResolveCaseSql);
    if (!update) return make_error("更新案例状态失败: " + update.error());
    if (auto done = update->bind(1, case_id).run(); !done) return make_error("更新案例状态失败: " + done.error());
    return {};
}

}  // namespace koripan::learning
