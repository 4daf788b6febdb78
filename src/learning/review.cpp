#include "learning/review.hpp"

#include <array>

#include "common/error_text.hpp"
#include "common/json_parse.hpp"
#include "common/utf8.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/memory_text.hpp"
#include "learning/owner_rules.hpp"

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
// A case's columns, its note and the owner's words of its feedback (a JSON
// array, newest first, kCommentsPerCase at most).
constexpr const char* kCaseColumns =
    "SELECT c.id, c.user_query, c.ai_response, c.violation_type, c.severity, c.correct_guidance, c.source_skill, "
    "c.count, c.created_at, c.status, n.note, "
    "(SELECT json_group_array(comment) FROM (SELECT f.comment FROM feedback_cases AS fc "
    "JOIN feedback AS f ON f.id = fc.feedback_id WHERE fc.case_id = c.id AND trim(f.comment) <> '' "
    "ORDER BY f.id DESC LIMIT 5)) "
    "FROM negative_cases AS c LEFT JOIN case_notes AS n ON n.case_id = c.id ";
static_assert(kCommentsPerCase == 5, "the LIMIT of kCaseColumns");
constexpr const char* kActiveCasesWhere = "WHERE c.status = 'active' ORDER BY c.created_at DESC, c.id DESC";
constexpr const char* kRuleCasesWhere =
    "WHERE c.violation_type = ?1 OR (?1 IS NULL AND c.id = ?2) ORDER BY c.created_at DESC, c.id DESC LIMIT ?3";
// The order of the prompt's section: 'medium' sorts after 'critical', so
// hints come first.
constexpr const char* kActiveRulesSql =
    "SELECT id, rule_text, severity, trigger_keywords, created_at, source_case_id FROM dynamic_redlines "
    "WHERE is_active = 1 ORDER BY severity DESC, id ASC";
constexpr const char* kResolveCaseSql =
    "UPDATE negative_cases SET status = 'resolved', updated_at = CURRENT_TIMESTAMP WHERE id = ?1";
constexpr const char* kCaseNoteSql =
    "INSERT INTO case_notes (case_id, note) SELECT id, ?2 FROM negative_cases WHERE id = ?1 "
    "ON CONFLICT (case_id) DO UPDATE SET note = excluded.note, created_at = CURRENT_TIMESTAMP";

Result<std::vector<NegativeCase>> read_cases(sqlite::Statement& query) {
    std::vector<NegativeCase> cases;
    for (;;) {
        auto row = query.step();
        if (!row) return std::move(row).take_error();
        if (!*row) return cases;
        NegativeCase item;
        item.id = query.int64(0);
        item.user_query = query.text(1);
        item.ai_response = query.text(2);
        item.violation_type = query.text(3);
        item.severity = query.text(4);
        item.correct_guidance = query.optional_text(5);
        item.source_skill = query.optional_text(6);
        item.count = query.int64(7);
        item.created_at = query.text(8);
        item.status = query.text(9);
        item.note = query.optional_text(10);
        if (const auto comments = parse_json(query.text(11)); comments && comments->is_array()) {
            for (const auto& comment : *comments) {
                if (comment.is_string()) item.comments.push_back(comment.get<std::string>());
            }
        }
        cases.push_back(std::move(item));
    }
}

// The violation type a rule was written for: the program stores it as a
// one-element JSON array; the owner's own rules and other rows have none.
std::optional<std::string> rule_type(const std::optional<std::string>& trigger_keywords) {
    if (!trigger_keywords || *trigger_keywords == kOwnerRuleKeywords) return std::nullopt;
    const auto parsed = parse_json(*trigger_keywords);
    if (!parsed || !parsed->is_array() || parsed->empty() || !(*parsed)[0].is_string()) return std::nullopt;
    return (*parsed)[0].get<std::string>();
}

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
    json["note"] = optional_text(negative_case.note);
    json["comments"] = negative_case.comments;
    return json;
}

Json to_json(const ActiveRule& rule) {
    Json json = Json::object();
    json["id"] = rule.id;
    json["ruleText"] = rule.rule_text;
    json["severity"] = rule.severity;
    json["violationType"] = optional_text(rule.violation_type);
    json["ownerWording"] = optional_text(rule.owner_wording);
    json["createdAt"] = rule.created_at;
    json["cases"] = Json::array();
    for (const auto& item : rule.cases) json["cases"].push_back(to_json(item));
    return json;
}

Result<LearningStats> get_learning_stats(LearningState& learning) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    sqlite::TimeBudget limit(connection, kCommandQueryBudget, kQueryTimedOut);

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
    sqlite::TimeBudget limit(**db, kCommandQueryBudget, kQueryTimedOut);
    auto query = (*db)->prepare(std::string(kCaseColumns) + kActiveCasesWhere);
    if (!query) return std::move(query).take_error();
    return read_cases(*query);
}

Result<std::vector<ActiveRule>> get_active_rules(LearningState& learning) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    sqlite::TimeBudget limit(connection, kCommandQueryBudget, kQueryTimedOut);
    std::vector<ActiveRule> rules;
    std::vector<std::optional<std::int64_t>> source_cases;
    {
        auto query = connection.prepare(kActiveRulesSql);
        if (!query) return prefixed("读取规则失败: ", std::move(query).take_error(), ErrorCode::kStorage);
        for (;;) {
            auto row = query->step();
            if (!row) return prefixed("读取规则失败: ", std::move(row).take_error(), ErrorCode::kStorage);
            if (!*row) break;
            ActiveRule rule;
            rule.id = query->int64(0);
            rule.rule_text = query->text(1);
            rule.severity = query->text(2);
            const auto keywords = query->optional_text(3);
            rule.violation_type = rule_type(keywords);
            if (keywords == std::optional<std::string>(kOwnerRuleKeywords))
                rule.owner_wording = owner_wording(rule.rule_text);
            rule.created_at = query->text(4);
            source_cases.push_back(query->is_null(5) ? std::nullopt : std::optional<std::int64_t>(query->int64(5)));
            rules.push_back(std::move(rule));
        }
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        auto query = connection.prepare(std::string(kCaseColumns) + kRuleCasesWhere);
        if (!query) return prefixed("读取规则失败: ", std::move(query).take_error(), ErrorCode::kStorage);
        query->bind(1, rules[i].violation_type)
            .bind(2, source_cases[i].value_or(-1))
            .bind(3, static_cast<std::int64_t>(kCasesPerRule));
        auto cases = read_cases(*query);
        if (!cases) return prefixed("读取规则失败: ", std::move(cases).take_error(), ErrorCode::kStorage);
        rules[i].cases = std::move(*cases);
    }
    return rules;
}

Result<void> resolve_case(LearningState& learning, std::int64_t case_id, const std::optional<std::string>& note) {
    std::optional<std::string> kept_note;
    if (note) {
        const std::string trimmed(trim_unicode_space(*note));
        if (utf8_length(trimmed) > kMaxCaseNoteCharacters) {
            return make_error("备注太长：最多 " + std::to_string(kMaxCaseNoteCharacters) + " 个字，请精简后再提交",
                              ErrorCode::kInvalidArgument);
        }
        if (!trimmed.empty()) kept_note = trimmed;
    }
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    sqlite::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) {
        return prefixed("更新案例状态失败: ", std::move(begun).take_error(), ErrorCode::kStorage);
    }
    Result<void> done = [&]() -> Result<void> {
        auto update = connection.prepare(kResolveCaseSql);
        if (!update) return prefixed("更新案例状态失败: ", std::move(update).take_error(), ErrorCode::kStorage);
        if (auto run = update->bind(1, case_id).run(); !run) {
            return prefixed("更新案例状态失败: ", std::move(run).take_error(), ErrorCode::kStorage);
        }
        if (!kept_note) return {};
        auto insert = connection.prepare(kCaseNoteSql);
        if (!insert) return prefixed("更新案例状态失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
        if (auto run = insert->bind(1, case_id).bind(2, *kept_note).run(); !run) {
            return prefixed("更新案例状态失败: ", std::move(run).take_error(), ErrorCode::kStorage);
        }
        return {};
    }();
    if (done) {
        if (auto committed = transaction.commit(); !committed) {
            done = prefixed("更新案例状态失败: ", std::move(committed).take_error(), ErrorCode::kStorage);
        }
    }
    return done;
}

}  // namespace koripan::learning
