#include "learning/owner_rules.hpp"

#include "common/error_text.hpp"
#include "learning/learning_state.hpp"
#include "learning/memory_text.hpp"

namespace koripan::learning {

namespace {

constexpr std::string_view kHeading = "## 🔴 店主红线（店主亲自设定，必须遵守）\n";

constexpr const char* kInsertSql =
    "INSERT INTO dynamic_redlines (rule_text, trigger_keywords, severity) VALUES (?1, ?2, 'critical')";
constexpr const char* kKindSql = "SELECT trigger_keywords IS ?2 FROM dynamic_redlines WHERE id = ?1 AND is_active = 1";
constexpr const char* kUpdateSql =
    "UPDATE dynamic_redlines SET rule_text = ?2, created_at = CURRENT_TIMESTAMP WHERE id = ?1 AND trigger_keywords IS "
    "?3";
constexpr const char* kDeleteSql = "DELETE FROM dynamic_redlines WHERE id = ?1 AND trigger_keywords IS ?2";

Result<std::string> checked_wording(const std::string& wording) {
    return checked_owner_text(wording, kMaxOwnerRuleCharacters,
                              "红线内容不能为空：请写下每个回答都必须遵守的规定，例如“不推荐任何含酒精的套餐”",
                              "红线内容");
}

// Fails unless `id` is an active rule the owner wrote.
Result<void> check_owner_rule(sqlite::Connection& db, std::int64_t id, const char* failure) {
    auto kind = db.prepare(kKindSql);
    if (!kind) return prefixed(failure, std::move(kind).take_error(), ErrorCode::kStorage);
    auto row = kind->bind(1, id).bind(2, kOwnerRuleKeywords).step();
    if (!row) return prefixed(failure, std::move(row).take_error(), ErrorCode::kStorage);
    if (!*row) {
        return make_error("这条红线不存在（编号 " + std::to_string(id) + "），可能已被删除，请刷新后再试",
                          ErrorCode::kNotFound);
    }
    if (kind->int64(0) == 0) {
        return make_error(
            "这条规则是从差评中自动学到的，不能在这里修改或删除；可以处理对应的差评案例，或写一条自己的红线",
            ErrorCode::kInvalidArgument);
    }
    return {};
}

}  // namespace

std::string owner_rule_text(std::string_view wording) { return std::string(kHeading) + std::string(wording); }

std::string owner_wording(std::string_view rule_text) {
    if (rule_text.substr(0, kHeading.size()) == kHeading) rule_text.remove_prefix(kHeading.size());
    return std::string(rule_text);
}

Result<std::int64_t> add_owner_redline(LearningState& learning, const std::string& wording) {
    auto checked = checked_wording(wording);
    if (!checked) return std::move(checked).take_error();
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    auto insert = (*db)->prepare(kInsertSql);
    if (!insert) return prefixed("保存红线失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
    if (auto done = insert->bind(1, owner_rule_text(*checked)).bind(2, kOwnerRuleKeywords).run(); !done) {
        return prefixed("保存红线失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return (*db)->last_insert_rowid();
}

Result<void> update_owner_redline(LearningState& learning, std::int64_t id, const std::string& wording) {
    auto checked = checked_wording(wording);
    if (!checked) return std::move(checked).take_error();
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    if (auto owner_rule = check_owner_rule(**db, id, "保存红线失败: "); !owner_rule) return owner_rule;
    auto update = (*db)->prepare(kUpdateSql);
    if (!update) return prefixed("保存红线失败: ", std::move(update).take_error(), ErrorCode::kStorage);
    if (auto done = update->bind(1, id).bind(2, owner_rule_text(*checked)).bind(3, kOwnerRuleKeywords).run(); !done) {
        return prefixed("保存红线失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return {};
}

Result<void> delete_owner_redline(LearningState& learning, std::int64_t id) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    if (auto owner_rule = check_owner_rule(**db, id, "删除红线失败: "); !owner_rule) return owner_rule;
    auto remove = (*db)->prepare(kDeleteSql);
    if (!remove) return prefixed("删除红线失败: ", std::move(remove).take_error(), ErrorCode::kStorage);
    if (auto done = remove->bind(1, id).bind(2, kOwnerRuleKeywords).run(); !done) {
        return prefixed("删除红线失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    return {};
}

}  // namespace koripan::learning
