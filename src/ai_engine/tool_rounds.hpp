// Rounds of tool calls within one question: the calculators (and, on a
// question that carries spreadsheets, the menu analysis) offered with the
// completion request, and each round the model asks for carried out and
// written into the next request. After kMaxToolRounds rounds the next request
// tells the model to answer without calling again. Functions over the request
// body, pure but for the menu analysis reading the owner's files; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_engine/tool_calls.hpp"
#include "common/json.hpp"
#include "menu/chat_tool.hpp"
#include "tools/model_tools.hpp"

namespace koripan::ai_engine {

inline constexpr int kMaxToolRounds = 4;

// The answer of a question whose model still asked for calculations after the
// last round and said nothing else.
inline constexpr std::string_view kToolRoundsExhausted =
    "模型连续请求计算超过 4 "
    "轮仍未给出回答，已停止。请把问题说得更具体一些（例如给出食材成本、租金、营业额等数字）后再问一次。";

// The menu analysis on the spreadsheets of a question; none offered when
// `sheets` is empty.
struct MenuOffer {
    std::vector<menu::OfferedSheet> sheets;
    menu::AttachmentFetcher fetch;
};

// Adds `tools` (the calculators, and `analyze_menu` when `menu` has sheets)
// and `tool_choice` "auto" to a completion body.
void offer_tools(Json& body, const MenuOffer& menu = {});

// Runs the calls of round `round` (1 for the first), appends the assistant's
// message with its calls and one `tool` message per call to the body's
// `messages`, and answers the outcome of each call in order. From round
// kMaxToolRounds on, the body's `tool_choice` becomes "none". A call of
// `analyze_menu` reads the owner's files: run a round with one on the
// blocking pool.
std::vector<tools::ToolCallOutcome> run_tool_round(Json& body, int round, const std::string& content,
                                                   const std::string& reasoning, const std::vector<ToolCall>& calls,
                                                   const MenuOffer& menu = {});

// The distinct calculators that ran successfully, in the order first used.
std::vector<std::string> tools_used(const std::vector<tools::ToolCallOutcome>& outcomes);

}  // namespace koripan::ai_engine
