// Tool calls of a chat-completion answer: assembling them from the fragments
// of a streamed answer (`delta.tool_calls`), and the two kinds of messages
// that carry a round of calls back to the provider (the assistant's message
// with its `tool_calls`, then one `tool` message per call).
//
// Providers differ in the fragments: the first one of a call names its
// `index`, `id` and `function.name`; later ones carry more of
// `function.arguments` with the id and name null, absent or "" (DashScope
// repeats `"id": ""`). Pure; not thread-safe, one assembler per answer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace koripan::ai_engine {

// More calls in one answer are not run; their fragments are dropped.
inline constexpr std::size_t kMaxToolCallsPerAnswer = 8;

struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text as the model wrote it; may be broken
};

class ToolCallAssembler {
public:
    // Takes the `tool_calls` member of one streamed delta (or of a whole
    // message, whose calls carry no index: their position counts). Elements
    // that are not objects, or whose index is not a small whole number, are
    // skipped.
    void add(const Json& tool_calls);

    bool empty() const { return calls_.empty(); }
    // In index order; a call that never got an id gets "call_{index}".
    std::vector<ToolCall> calls() const;

private:
    std::map<std::size_t, ToolCall> calls_;
};

// {"role":"assistant","content":…,"reasoning_content":…,"tool_calls":[…]};
// `reasoning_content` only when there is reasoning (a thinking model must get
// it back with its calls). Arguments that are no JSON text go back as "{}",
// which every provider accepts in a history.
Json assistant_tool_calls_message(const std::string& content, const std::string& reasoning,
                                  const std::vector<ToolCall>& calls);

// {"role":"tool","tool_call_id":…,"content":…}
Json tool_result_message(const ToolCall& call, const std::string& content);

}  // namespace koripan::ai_engine
