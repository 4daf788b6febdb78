#include "learning/guidance.hpp"

#include "learning/learning_state.hpp"

namespace koripan::learning {

namespace {

// 'medium' sorts after 'critical', so descending puts hints first; rows of one
// severity keep the order they were made in.
constexpr const char* kActiveRulesSql =
    "SELECT rule_text FROM dynamic_redlines WHERE is_active = 1 ORDER BY severity DESC, id ASC";

}  // namespace

std::optional<std::string> format_adaptive_rules_section(const std::vector<std::string>& rule_texts) {
    if (rule_texts.empty()) return std::nullopt;
    std::string section = "\n\n";
    section += "## 🧠 Koripan 膳策 自适应优化规则（基于真实用户反馈自动生成）\n";
    section += "> 以下规则由学习闭环系统根据用户反馈自动添加。每条规则都来自真实的负面案例。\n\n";
    for (std::size_t i = 0; i < rule_texts.size(); ++i) {
        if (i > 0) section += "\n---\n";
        section += rule_texts[i];
    }
    section += "\n以上规则与静态价值观红线具有同等效力，必须严格遵守。\n";
    return section;
}

std::optional<std::string> build_adaptive_rules_section(LearningState& learning) {
    std::vector<std::string> rules;
    {
        auto db = learning.connection();
        if (!db) return std::nullopt;
        auto query = (*db)->prepare(kActiveRulesSql);
        if (!query) return std::nullopt;
        for (;;) {
            auto row = query->step();
            if (!row) return std::nullopt;
            if (!*row) break;
            if (query->is_null(0)) continue;
            rules.push_back(query->text(0));
        }
    }
    return format_adaptive_rules_section(rules);
}

}  // namespace koripan::learning
