// The calculators offered to a chat model as OpenAI-style function tools:
// their definitions for the `tools` member of a completion request, and the
// running of one call the model asked for. A call is checked against the
// parameter table before it reaches the calculator (the same dispatch as
// `execute_tool`); whatever the model sent, the owner gets a readable step and
// the model a JSON result or a Chinese error it can act on. Pure functions;
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace koripan::tools {

// Arguments longer than this are refused unread.
inline constexpr std::size_t kMaxToolArgumentsBytes = 8 * 1024;

// [{"type":"function","function":{"name","description","parameters"}}, …],
// one entry per calculator, parameters as a JSON Schema object with Chinese
// descriptions (meaning, unit, range) and the required keys.
Json model_tool_definitions();

struct ToolCallOutcome {
    std::string tool_id;       // the calculator's id; empty when the name named none
    bool succeeded = false;    // the calculator ran and answered a result
    std::string step_title;    // the calculator's Chinese name, or "计算工具"
    std::string step_content;  // one line for the owner: inputs → key results, or what went wrong
    std::string tool_message;  // content of the `tool` message: compact JSON result or "错误：…"
    Json step_data;            // what the page may draw in the step (an analysis for its chart); null for none
};

// Runs the call of the function `name` with the model's `arguments` text
// (JSON, possibly broken). Never fails: every fault becomes an outcome.
ToolCallOutcome run_tool_call(std::string_view name, std::string_view arguments);

}  // namespace koripan::tools
