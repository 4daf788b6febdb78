// The progress steps `chat_stream` shows while it works, and the payloads of
// the stream event that carry them and the answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_engine/intents.hpp"
#include "common/json.hpp"
#include "skill_manager/routing.hpp"

namespace koripan::ai_engine {

struct StreamStep {
    std::string step_type;
    std::string title;
    std::string content;
    std::string icon;
    Json data;  // what the page may draw in the step (a menu analysis); null for none
};

StreamStep thinking_start_step();
StreamStep analysis_step(const Intent& intent);
// "匹配到 {N} 个专业 Skill" with all skill names joined by " / ".
StreamStep skill_match_step(const std::vector<skill_manager::RouteEntry>& entries);
StreamStep tool_call_step(const skill_manager::RouteEntry& entry);
StreamStep calculation_step();
// Names the full number of matched entries, not only those shown as tool calls.
StreamStep synthesis_step(std::size_t matched_entries);

// {"event_type", "step": {"step_type", "title", "content", "icon"}}
Json step_event(const StreamStep& step);
// {"event_type": "content_chunk" | "done", "content", "finished"}
Json content_event(const std::string& content, bool finished);

}  // namespace koripan::ai_engine
