#include "ai_engine/prompt.hpp"

#include "ai_engine/base_prompt.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

constexpr std::string_view kSkillSectionStart = "\n\n当前正在使用专业Skill：[";
constexpr std::string_view kSkillSectionEnd = "]";

constexpr std::string_view kMemorySectionHead =
    "\n\n## 📝 相关经验参考（来自学习记忆库）\n> 以下内容基于历史用户反馈和经验积累，供你参考：\n";
constexpr std::string_view kMemorySectionTail = "\n请在回答时适当结合这些经验，但不要直接引用此段。";

constexpr std::string_view kStoreProfileHead = "\n\n## 🏪 我的门店\n";
constexpr std::string_view kStoreProfileTail = "以上信息用户已提供，回答时直接使用，不要再问这些问题。";

constexpr std::string_view kGreetingTrigger = "你好";
constexpr std::string_view kGreeting =
    "你好！我是 Koripan 膳策 🦞，你的私人餐饮智囊团。内置 261 个专业 Skill 和 20 "
    "位专家总指挥官，有任何问题尽管问我！";
constexpr std::string_view kSummaryHead = "分析完成！\n\n### 已调用的 Skill\n**";
constexpr std::string_view kSummaryTail = "**\n\n[AI 回复内容]\n\n---\n*由 Koripan 膳策 餐饮AI专家系统生成*";

}  // namespace

std::string build_system_prompt(const std::optional<std::string>& skill, const std::optional<std::string>& extra_text,
                                const PromptContext& context) {
    std::string prompt(kBasePrompt);
    if (skill) {
        prompt += kSkillSectionStart;
        prompt += *skill;
        prompt += kSkillSectionEnd;
        if (const auto& details = context.skill) {
            prompt += "\n技能名称：";
            prompt += details->name;
            if (!details->module_name.empty()) prompt += "（" + details->module_name + "）";
            prompt += "\n技能说明：";
            prompt += details->description;
            if (!details->document.empty()) {
                const std::string_view document = utf8_prefix(details->document, kSkillDocumentCharacters);
                prompt += document.size() < details->document.size() ? "\n技能文档（节选）：\n" : "\n技能文档：\n";
                prompt += document;
            }
        }
    }
    std::string persona;
    if (const auto& expert = context.expert) {
        persona += "\n\n## 🎭 当前专家角色\n你现在是「";
        persona += expert->name;
        persona += "」，专长：";
        persona += expert->role;
        persona += "。\n";
        persona += expert->description;
        if (!expert->skills.empty()) {
            persona += "\n擅长：";
            for (std::size_t i = 0; i < expert->skills.size(); ++i) {
                if (i > 0) persona += "、";
                persona += expert->skills[i];
            }
        }
        persona += "\n请以这位专家的视角和口吻回答，同时遵守以上全部规则。";
    }
    if (!context.store_profile) {
        prompt += persona;
        if (extra_text) prompt += *extra_text;
        return prompt;
    }
    if (extra_text) prompt += *extra_text;
    prompt += *context.store_profile;
    prompt += persona;
    return prompt;
}

std::optional<std::string> build_store_profile_section(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::nullopt;
    std::string section(kStoreProfileHead);
    for (const auto& line : lines) {
        section += "- ";
        section += line;
        section += '\n';
    }
    section += kStoreProfileTail;
    return section;
}

std::optional<std::string> build_memory_section(const std::vector<RecalledMemory>& memories) {
    if (memories.empty()) return std::nullopt;
    std::string section(kMemorySectionHead);
    for (std::size_t i = 0; i < memories.size(); ++i) {
        if (i > 0) section += '\n';
        section += "- [";
        section += memories[i].category;
        section += "] ";
        section += memories[i].content;
    }
    section += kMemorySectionTail;
    return section;
}

std::string offline_reply(std::string_view question, const std::vector<std::string_view>& skill_names) {
    if (question.find(kGreetingTrigger) != std::string_view::npos) return std::string(kGreeting);
    std::string reply(kSummaryHead);
    for (std::size_t i = 0; i < skill_names.size(); ++i) {
        if (i > 0) reply += ", ";
        reply += skill_names[i];
    }
    reply += kSummaryTail;
    return reply;
}

}  // namespace koripan::ai_engine
