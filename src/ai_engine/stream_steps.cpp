#include "ai_engine/stream_steps.hpp"

namespace koripan::ai_engine {

StreamStep thinking_start_step() {
    return {"thinking_start", "Koripan 膳策 正在分析问题...", "启动餐饮AI专家系统", "🧠"};
}

StreamStep analysis_step(const Intent& intent) {
    return {"analysis", std::string(intent.title), std::string(intent.description), "🧠"};
}

StreamStep skill_match_step(const std::vector<skill_manager::RouteEntry>& entries) {
    std::string names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) names += " / ";
        names += entries[i].skill;
    }
    return {"skill_match", "匹配到 " + std::to_string(entries.size()) + " 个专业 Skill", std::move(names), "✨"};
}

StreamStep tool_call_step(const skill_manager::RouteEntry& entry) {
    // Most module names end in "模块" already: never "财务模块 模块".
    std::string_view module = entry.module;
    if (module.ends_with("模块")) module.remove_suffix(std::string_view("模块").size());
    return {"tool_call", "正在调用【" + std::string(entry.skill) + "】知识库",
            "从" + std::string(module) + "模块提取专业知识", "📚"};
}

StreamStep calculation_step() {
    return {"calculation", "餐饮数据计算引擎运行中", "成本 / 毛利 / 盈亏平衡点 / ROI 计算", "🔢"};
}

StreamStep synthesis_step(std::size_t matched_entries) {
    return {"ai_synthesis", "AI 正在综合分析并生成方案",
            std::to_string(matched_entries) + " Skills + 行业知识库 + 大模型推理", "🤖"};
}

Json step_event(const StreamStep& step) {
    Json inner = Json::object();
    inner["step_type"] = step.step_type;
    inner["title"] = step.title;
    inner["content"] = step.content;
    inner["icon"] = step.icon;
    if (!step.data.is_null()) inner["data"] = step.data;
    Json event = Json::object();
    event["event_type"] = step.step_type;
    event["step"] = std::move(inner);
    return event;
}

Json content_event(const std::string& content, bool finished) {
    Json event = Json::object();
    event["event_type"] = finished ? "done" : "content_chunk";
    event["content"] = content;
    event["finished"] = finished;
    return event;
}

}  // namespace koripan::ai_engine
