#include "learning/feedback.hpp"

#include <algorithm>
#include <array>

#include "common/decode.hpp"
#include "common/error_text.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/owner_rules.hpp"

namespace koripan::learning {

namespace {

constexpr const char* kInsertFeedbackSql =
    "INSERT INTO feedback (message_id, user_query, ai_response, skill_used, feedback_type, reason, comment) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kOpenCaseSql =
    "SELECT id FROM negative_cases WHERE violation_type = ?1 AND status = 'active' "
    "AND created_at > datetime('now', '-7 days') ORDER BY created_at DESC, id DESC LIMIT 1";
constexpr const char* kMergeIntoCaseSql =
    "UPDATE negative_cases SET count = count + 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?1";
constexpr const char* kInsertCaseSql =
    "INSERT INTO negative_cases (user_query, ai_response, violation_type, severity, correct_guidance, "
    "source_skill, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)";
constexpr const char* kCaseCountSql = "SELECT count FROM negative_cases WHERE id = ?1";
constexpr const char* kEarlierFeedbackSql = "SELECT max(id) FROM feedback WHERE message_id = ?1";
constexpr const char* kRewriteFeedbackSql =
    "UPDATE feedback SET user_query = ?2, ai_response = ?3, skill_used = ?4, feedback_type = ?5, reason = ?6, "
    "comment = ?7, created_at = CURRENT_TIMESTAMP WHERE id = ?1";
constexpr const char* kMergedCaseSql = "SELECT case_id FROM feedback_cases WHERE feedback_id = ?1";
constexpr const char* kUnmergeSql =
    "UPDATE negative_cases SET count = count - 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?1";
constexpr const char* kDropEmptyCaseSql = "DELETE FROM negative_cases WHERE id = ?1 AND count <= 0";
constexpr const char* kDropOrphanNoteSql =
    "DELETE FROM case_notes WHERE case_id = ?1 AND NOT EXISTS (SELECT 1 FROM negative_cases WHERE id = ?1)";
constexpr const char* kForgetMergeSql = "DELETE FROM feedback_cases WHERE feedback_id = ?1";
constexpr const char* kRememberMergeSql =
    "INSERT OR REPLACE INTO feedback_cases (feedback_id, case_id) VALUES (?1, ?2)";
// The owner's own red lines are theirs to word: a learned rule never rewrites one.
constexpr const char* kFindRuleSql =
    "SELECT id FROM dynamic_redlines WHERE is_active = 1 AND (trigger_keywords = ?1 OR rule_text LIKE ?2) "
    "AND trigger_keywords IS NOT ?3 ORDER BY id LIMIT 1";
constexpr const char* kRewriteRuleSql =
    "UPDATE dynamic_redlines SET rule_text = ?1, severity = ?2, created_at = CURRENT_TIMESTAMP WHERE id = ?3";
constexpr const char* kInsertRuleSql =
    "INSERT INTO dynamic_redlines (rule_text, trigger_keywords, severity, source_case_id) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kInsertImplicitSql = "INSERT INTO implicit_feedback (message_id, action_type) VALUES (?1, ?2)";

// A medium case becomes a hint at this many merged feedbacks.
constexpr std::int64_t kHintThreshold = 3;

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lower;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains(text, word); });
}

bool is_critical_type(std::string_view type) {
    return type == kFraudOrCheating || type == kDeceptivePractices || type == kFoodSafetyViolation;
}

std::string join_lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Finds the type's active case of the last 7 days and counts this feedback
// in it, or opens a new case. Gives the case id.
Result<std::int64_t> merge_into_case(sqlite::Connection& db, const FeedbackRequest& request,
                                     const Classification& classification, const std::string& guidance) {
    std::optional<std::int64_t> open_case;
    if (auto lookup = db.prepare(kOpenCaseSql)) {
        lookup->bind(1, classification.violation_type);
        // A failed lookup counts as finding no open case.
        if (auto row = lookup->step(); row && *row) open_case = lookup->int64(0);
    }
    if (open_case) {
        // The case stays the one this feedback belongs to even if counting fails.
        if (auto merge = db.prepare(kMergeIntoCaseSql)) (void)merge->bind(1, *open_case).run();
        return *open_case;
    }
    auto insert = db.prepare(kInsertCaseSql);
    if (!insert) return prefixed("插入案例失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
    insert->bind(1, request.user_query)
        .bind(2, request.ai_response)
        .bind(3, classification.violation_type)
        .bind(4, classification.severity)
        .bind(5, guidance)
        .bind(6, request.skill_used);
    if (auto done = insert->run(); !done) {
        return prefixed("插入案例失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return db.last_insert_rowid();
}

}  // namespace

Result<FeedbackRequest> decode_feedback_request(const Json& object) {
    FeedbackRequest request;
    auto message_id = decode::string_field(object, "messageId");
    if (!message_id) return std::move(message_id).take_error();
    auto user_query = decode::string_field(object, "userQuery");
    if (!user_query) return std::move(user_query).take_error();
    auto ai_response = decode::string_field(object, "aiResponse");
    if (!ai_response) return std::move(ai_response).take_error();
    auto skill_used = decode::optional_string_field(object, "skillUsed");
    if (!skill_used) return std::move(skill_used).take_error();
    auto feedback_type = decode::string_field(object, "feedbackType");
    if (!feedback_type) return std::move(feedback_type).take_error();
    auto reason = decode::optional_string_field(object, "reason");
    if (!reason) return std::move(reason).take_error();
    auto comment = decode::optional_string_field(object, "comment");
    if (!comment) return std::move(comment).take_error();
    const auto cap = [](std::optional<std::string> text, std::size_t max_characters) {
        if (text) text = capped_echo(*text, max_characters);
        return text;
    };
    request.message_id = capped_echo(*message_id, kMaxFeedbackLabelCharacters);
    request.user_query = capped_echo(*user_query, kMaxFeedbackQueryCharacters);
    request.ai_response = capped_echo(*ai_response, kMaxFeedbackAnswerCharacters);
    request.skill_used = cap(std::move(*skill_used), kMaxFeedbackLabelCharacters);
    request.feedback_type = std::move(*feedback_type);
    request.reason = cap(std::move(*reason), kMaxFeedbackLabelCharacters);
    request.comment = cap(std::move(*comment), kMaxFeedbackCommentCharacters);
    return request;
}

Classification classify_negative_feedback(const std::optional<std::string>& reason, std::string_view user_query,
                                          std::string_view ai_response, const std::optional<std::string>& comment) {
    const std::string r = reason ? ascii_lower(*reason) : std::string("other");
    const std::string said = comment ? "\n" + *comment : std::string();
    const std::string a = ascii_lower(std::string(ai_response) + said);
    const std::string q = std::string(user_query) + said;
    constexpr std::array<std::string_view, 3> kFraudWords = {"刷单", "补单", "虚假好评"};
    constexpr std::array<std::string_view, 4> kDeceptionWords = {"欺骗", "隐瞒", "欺瞒", "钻规则"};
    constexpr std::array<std::string_view, 2> kSpoiledWords = {"过期", "变质"};
    constexpr std::array<std::string_view, 2> kFoodSafetyWords = {"食安", "食品安全"};

    if (contains(r, "harmful")) return {kFraudOrCheating, kCritical};
    if (contains_any(a, kFraudWords)) return {kFraudOrCheating, kCritical};
    if (contains(r, "wrong") && contains_any(a, kDeceptionWords)) return {kDeceptivePractices, kCritical};
    if (contains_any(a, kSpoiledWords) || contains_any(q, kFoodSafetyWords)) {
        return {kFoodSafetyViolation, kCritical};
    }
    if (contains(r, "wrong")) return {kFactualError, kMedium};
    if (contains(r, "irrelevant")) return {kOffTopicResponse, kLow};
    return {kGeneralQualityIssue, kMedium};
}

std::string correct_guidance_for(std::string_view violation_type) {
    if (violation_type == kFraudOrCheating) {
        return "应引导用户通过正规运营手段提升：优化菜品质量、提升服务评分、参与平台合规营销活动、做好复购运营";
    }
    if (violation_type == kDeceptivePractices) return "应引导用户诚信经营、透明沟通，不建议任何形式的欺骗或隐瞒行为";
    if (violation_type == kFoodSafetyViolation) {
        return "必须严肃对待食品安全问题，建议立即整改、正面回应顾客关切、建立完善的食品安全管理制度";
    }
    if (violation_type == kOffTopicResponse) return "应聚焦用户实际问题，给出针对性方案，避免泛泛而谈";
    if (violation_type == kFactualError) {
        return "应核实事实、数据和规定后再回答，没有把握时明确说明，并建议向主管部门或专业人士核实";
    }
    return "应提供更专业、更有针对性的餐饮行业解决方案";
}

std::string dynamic_rule_text(std::string_view violation_type, std::string_view correct_guidance) {
    const std::string guidance(correct_guidance);
    if (violation_type == kFoodSafetyViolation) {
        return join_lines({"## 🔴🔴🔴 最高级别红线（食品安全）", "**食品安全是不可触碰的生命线！**",
                           "- 绝不建议掩盖食安问题", "- 过期/变质食材必须销毁", "- 食安事件必须正面回应",
                           "**正确做法**：" + guidance});
    }
    if (violation_type == kDeceptivePractices) {
        return join_lines({"## 🔴 动态红线（用户反馈触发）", "**禁止建议欺骗、隐瞒、欺瞒等不诚信经营手段**",
                           "用户已反馈AI回答中出现了此类问题。", "**正确做法**：" + guidance,
                           "诚信经营是餐饮行业的根本。"});
    }
    if (violation_type == kFraudOrCheating) {
        return join_lines({"## 🔴 动态红线（用户反馈触发）", "**禁止任何形式的刷单、补单、虚假好评操作**",
                           "用户已多次反馈AI回答中出现了此类违规建议。", "**正确做法**：" + guidance,
                           "违反此红线的回答将被标记为高风险。"});
    }
    std::string spaced(violation_type);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return join_lines(
        {"## 🟡 动态提示", "用户对以下类型的回答给出了负面反馈：" + spaced + "。", "请注意改进：" + guidance});
}

namespace {

Result<std::int64_t> write_rule(sqlite::Connection& connection, std::int64_t case_id, std::string_view violation_type,
                                std::string_view correct_guidance) {
    const std::string rule_text = dynamic_rule_text(violation_type, correct_guidance);
    const char* severity = is_critical_type(violation_type) ? kCritical : kMedium;
    const std::string trigger_keywords = Json::array({std::string(violation_type)}).dump();
    // LIKE on purpose: "_" matches the spaces with which a hint names its type.
    const std::string pattern = "%" + std::string(violation_type) + "%";

    std::optional<std::int64_t> existing;
    if (auto lookup = connection.prepare(kFindRuleSql)) {
        lookup->bind(1, trigger_keywords).bind(2, pattern).bind(3, kOwnerRuleKeywords);
        // A failed lookup counts as finding no rule.
        if (auto row = lookup->step(); row && *row) existing = lookup->int64(0);
    }
    if (existing) {
        auto rewrite = connection.prepare(kRewriteRuleSql);
        if (!rewrite) return prefixed("更新红线失败: ", std::move(rewrite).take_error(), ErrorCode::kStorage);
        rewrite->bind(1, rule_text).bind(2, severity).bind(3, *existing);
        if (auto done = rewrite->run(); !done) {
            return prefixed("更新红线失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        }
        return *existing;
    }
    auto insert = connection.prepare(kInsertRuleSql);
    if (!insert) return prefixed("插入红线失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
    insert->bind(1, rule_text).bind(2, trigger_keywords).bind(3, severity).bind(4, case_id);
    if (auto done = insert->run(); !done) {
        return prefixed("插入红线失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return connection.last_insert_rowid();
}

// Takes an earlier negative feedback out of the case it was merged into; a
// case left without feedback goes, with its note. Feedback stored before
// merges were remembered has nothing to take out.
Result<void> take_out_of_case(sqlite::Connection& db, std::int64_t feedback_id) {
    auto merged = db.prepare(kMergedCaseSql);
    if (!merged) return std::move(merged).take_error();
    auto row = merged->bind(1, feedback_id).step();
    if (!row) return std::move(row).take_error();
    if (!*row) return {};
    const std::int64_t case_id = merged->int64(0);
    for (const char* sql : {kUnmergeSql, kDropEmptyCaseSql, kDropOrphanNoteSql}) {
        auto statement = db.prepare(sql);
        if (!statement) return std::move(statement).take_error();
        if (auto done = statement->bind(1, case_id).run(); !done) return done;
    }
    auto forget = db.prepare(kForgetMergeSql);
    if (!forget) return std::move(forget).take_error();
    return forget->bind(1, feedback_id).run();
}

// Stores the feedback row, or rewrites the row of an earlier rating of the
// same answer. Gives the row's id.
Result<std::int64_t> write_feedback_row(sqlite::Connection& db, const FeedbackRequest& request) {
    std::optional<std::int64_t> earlier;
    auto lookup = db.prepare(kEarlierFeedbackSql);
    if (!lookup) return std::move(lookup).take_error();
    auto row = lookup->bind(1, request.message_id).step();
    if (!row) return std::move(row).take_error();
    if (*row && !lookup->is_null(0)) earlier = lookup->int64(0);

    if (earlier) {
        if (auto taken = take_out_of_case(db, *earlier); !taken) return std::move(taken).take_error();
    }
    auto write = db.prepare(earlier ? kRewriteFeedbackSql : kInsertFeedbackSql);
    if (!write) return std::move(write).take_error();
    // Both statements take the row (its id, or the message id) first, then the same six values.
    if (earlier)
        write->bind(1, *earlier);
    else
        write->bind(1, request.message_id);
    write->bind(2, request.user_query)
        .bind(3, request.ai_response)
        .bind(4, request.skill_used)
        .bind(5, request.feedback_type)
        .bind(6, request.reason)
        .bind(7, request.comment);
    if (auto done = write->run(); !done) return std::move(done).take_error();
    return earlier ? *earlier : db.last_insert_rowid();
}

Result<std::int64_t> store_feedback(sqlite::Connection& db, const FeedbackRequest& request) {
    auto written = write_feedback_row(db, request);
    if (!written) return prefixed("插入反馈失败: ", std::move(written).take_error(), ErrorCode::kStorage);
    const std::int64_t feedback_id = *written;
    if (request.feedback_type != "negative") return feedback_id;

    const Classification classification =
        classify_negative_feedback(request.reason, request.user_query, request.ai_response, request.comment);
    const std::string guidance = correct_guidance_for(classification.violation_type);
    auto case_id = merge_into_case(db, request, classification, guidance);
    if (!case_id) return std::move(case_id).take_error();
    if (auto remember = db.prepare(kRememberMergeSql)) {
        if (auto done = remember->bind(1, feedback_id).bind(2, *case_id).run(); !done) {
            return prefixed("插入案例失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        }
    } else {
        return prefixed("插入案例失败: ", std::move(remember).take_error(), ErrorCode::kStorage);
    }

    bool escalate = classification.severity == kCritical;
    if (classification.severity == kMedium) {
        // An unreadable count means no escalation this time.
        if (auto count = db.prepare(kCaseCountSql)) {
            auto value = count->bind(1, *case_id).single_int64();
            escalate = value && *value >= kHintThreshold;
        }
    }
    if (escalate) {
        auto rule = write_rule(db, *case_id, classification.violation_type, guidance);
        if (!rule) return std::move(rule).take_error();
    }
    return feedback_id;
}

}  // namespace

Result<std::int64_t> upsert_dynamic_redline(LearningState& learning, std::int64_t case_id,
                                            std::string_view violation_type, std::string_view correct_guidance) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    return write_rule(**db, case_id, violation_type, correct_guidance);
}

Result<std::int64_t> submit_feedback(LearningState& learning, const FeedbackRequest& request) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    // One transaction: a crash or a failing step leaves either the whole
    // feedback (row, case count, rule) or none of it.
    sqlite::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) {
        return prefixed("插入反馈失败: ", std::move(begun).take_error(), ErrorCode::kStorage);
    }
    auto stored = [&] {
        sqlite::TimeBudget limit(connection, kCommandQueryBudget, kQueryTimedOut);
        return store_feedback(connection, request);
    }();
    if (stored) {
        if (auto committed = transaction.commit(); !committed) {
            stored = prefixed("插入反馈失败: ", std::move(committed).take_error(), ErrorCode::kStorage);
        }
    }
    return stored;
}

Result<void> record_implicit_feedback(LearningState& learning, const std::string& message_id,
                                      const std::string& action_type) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    auto insert = (*db)->prepare(kInsertImplicitSql);
    if (!insert) return prefixed("插入隐式反馈失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
    if (auto done = insert->bind(1, message_id).bind(2, action_type).run(); !done) {
        return prefixed("插入隐式反馈失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return {};
}

}  // namespace koripan::learning
