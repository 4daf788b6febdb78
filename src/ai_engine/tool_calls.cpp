#include "ai_engine/tool_calls.hpp"

#include <optional>

#include "common/json_parse.hpp"
#include "common/utf8.hpp"
#include "tools/model_tools.hpp"

namespace koripan::ai_engine {

namespace {

// Longer texts are refused by the calculators anyway; keeping one byte more
// than they accept lets them say so without holding a flood in memory.
constexpr std::size_t kMaxKeptArguments = tools::kMaxToolArgumentsBytes + 1;
constexpr std::size_t kMaxKeptName = 256;  // characters
constexpr std::size_t kMaxKeptId = 256;

std::optional<std::size_t> call_index(const Json& element, std::size_t position) {
    const auto index = element.find("index");
    if (index == element.end() || index->is_null()) return position;
    if (!index->is_number_integer()) return std::nullopt;
    if (index->is_number_unsigned()) {
        const auto value = index->get<std::uint64_t>();
        if (value < kMaxToolCallsPerAnswer) return static_cast<std::size_t>(value);
        return std::nullopt;
    }
    const auto value = index->get<std::int64_t>();
    if (value >= 0 && value < static_cast<std::int64_t>(kMaxToolCallsPerAnswer)) return static_cast<std::size_t>(value);
    return std::nullopt;
}

// The string member `key` of `object`, or empty.
std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

void append_capped(std::string& to, const std::string& more, std::size_t cap) {
    if (to.size() >= cap) return;
    to.append(more, 0, cap - to.size());
}

}  // namespace

void ToolCallAssembler::add(const Json& tool_calls) {
    if (!tool_calls.is_array()) return;
    for (std::size_t position = 0; position < tool_calls.size(); ++position) {
        const Json& element = tool_calls[position];
        if (!element.is_object()) continue;
        const auto index = call_index(element, position);
        if (!index) continue;
        ToolCall& call = calls_[*index];
        // The first non-empty id and name stay; later fragments repeat them at most.
        if (call.id.empty()) call.id = utf8_prefix(text_member(element, "id"), kMaxKeptId);
        const auto function = element.find("function");
        if (function == element.end()) continue;
        if (call.name.empty()) call.name = utf8_prefix(text_member(*function, "name"), kMaxKeptName);
        append_capped(call.arguments, text_member(*function, "arguments"), kMaxKeptArguments);
    }
}

std::vector<ToolCall> ToolCallAssembler::calls() const {
    std::vector<ToolCall> list;
    list.reserve(calls_.size());
    for (const auto& [index, call] : calls_) {
        list.push_back(call);
        if (list.back().id.empty()) list.back().id = "call_" + std::to_string(index);
    }
    return list;
}

Json assistant_tool_calls_message(const std::string& content, const std::string& reasoning,
                                  const std::vector<ToolCall>& calls) {
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    if (!reasoning.empty()) message["reasoning_content"] = reasoning;
    Json list = Json::array();
    for (const ToolCall& call : calls) {
        const bool readable = parse_json(call.arguments).ok();
        list.push_back(Json{
            {"id", call.id},
            {"type", "function"},
            {"function", {{"name", call.name}, {"arguments", readable ? call.arguments : "{}"}}},
        });
    }
    message["tool_calls"] = std::move(list);
    return message;
}

Json tool_result_message(const ToolCall& call, const std::string& content) {
    Json message = Json::object();
    message["role"] = "tool";
    message["tool_call_id"] = call.id;
    message["content"] = content;
    return message;
}

}  // namespace koripan::ai_engine
