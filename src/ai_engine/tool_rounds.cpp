#include "ai_engine/tool_rounds.hpp"

#include <algorithm>

namespace koripan::ai_engine {

void offer_tools(Json& body, const MenuOffer& menu) {
    body["tools"] = tools::model_tool_definitions();
    if (!menu.sheets.empty()) body["tools"].push_back(menu::menu_tool_definition(menu.sheets));
    body["tool_choice"] = "auto";
}

std::vector<tools::ToolCallOutcome> run_tool_round(Json& body, int round, const std::string& content,
                                                   const std::string& reasoning, const std::vector<ToolCall>& calls,
                                                   const MenuOffer& menu) {
    Json& messages = body["messages"];
    messages.push_back(assistant_tool_calls_message(content, reasoning, calls));
    std::vector<tools::ToolCallOutcome> outcomes;
    outcomes.reserve(calls.size());
    for (const ToolCall& call : calls) {
        // Only offered on a question with spreadsheets; elsewhere the name is unknown, as any other.
        const bool menu_call = call.name == menu::kMenuToolName && !menu.sheets.empty();
        outcomes.push_back(menu_call ? menu::run_menu_tool_call(call.arguments, menu.sheets, menu.fetch)
                                     : tools::run_tool_call(call.name, call.arguments));
        messages.push_back(tool_result_message(call, outcomes.back().tool_message));
    }
    if (round >= kMaxToolRounds) body["tool_choice"] = "none";
    return outcomes;
}

std::vector<std::string> tools_used(const std::vector<tools::ToolCallOutcome>& outcomes) {
    std::vector<std::string> ids;
    for (const tools::ToolCallOutcome& outcome : outcomes) {
        if (outcome.succeeded && std::find(ids.begin(), ids.end(), outcome.tool_id) == ids.end()) {
            ids.push_back(outcome.tool_id);
        }
    }
    return ids;
}

}  // namespace koripan::ai_engine
