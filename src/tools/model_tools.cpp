#include "tools/model_tools.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/error_text.hpp"
#include "common/join_texts.hpp"
#include "common/json_parse.hpp"
#include "tools/catalogue.hpp"
#include "tools/dispatch.hpp"
#include "tools/model_tool_table.hpp"

namespace koripan::tools {

namespace {

constexpr std::size_t kMaxEchoedNameChars = 64;
constexpr std::size_t kMaxListedUnknownKeys = 3;
constexpr std::string_view kSeparator = " · ";

std::string number_text(double value) {
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

std::string range_text(const NumberRange& range) {
    const bool has_low = std::isfinite(range.low);
    const bool has_high = std::isfinite(range.high);
    const std::string low = number_text(range.low);
    const std::string high = number_text(range.high);
    if (has_low && has_high && range.low_included && range.high_included) {
        return "须在 " + low + " 到 " + high + " 之间";
    }
    std::string text;
    if (has_low) text += (range.low_included ? "须不小于 " : "须大于 ") + low;
    if (has_high) text += (has_low ? " 且" : "须") + std::string(range.high_included ? "不大于 " : "小于 ") + high;
    return text;
}

bool in_range(double value, const NumberRange& range) {
    const bool above_low = range.low_included ? value >= range.low : value > range.low;
    const bool below_high = range.high_included ? value <= range.high : value < range.high;
    return above_low && below_high;
}

std::string catalogue_name(std::string_view id) {
    for (const ToolDescriptor& tool : tool_catalogue()) {
        if (tool.id == id) return std::string(tool.name);
    }
    return std::string(id);
}

std::string json_kind(const Json& value) {
    if (value.is_string()) return "文字";
    if (value.is_boolean()) return "真假值";
    if (value.is_null()) return "null";
    if (value.is_array()) return "数组";
    if (value.is_object()) return "对象";
    return "数字";
}

// "food_cost（必填，数字）、target_margin（可选，数字）"
std::string parameter_list(const ModelTool& tool) {
    std::string text;
    for (const ToolParameter& parameter : tool.parameters) {
        if (!text.empty()) text += "、";
        text += std::string(parameter.key) + (parameter.required ? "（必填，数字）" : "（可选，数字）");
    }
    return text;
}

// Every fault of the arguments, each as one sentence for the model; empty
// when they are sound.
std::vector<std::string> argument_problems(const ModelTool& tool, const Json& arguments) {
    if (!arguments.is_object()) return {"参数必须是一个 JSON 对象，成员：" + parameter_list(tool)};
    std::vector<std::string> problems;
    for (const ToolParameter& parameter : tool.parameters) {
        const std::string key(parameter.key);
        const auto member = arguments.find(key);
        if (member == arguments.end()) {
            if (parameter.required)
                problems.push_back("缺少必填参数 " + key + "（" + std::string(parameter.description) + "）");
            continue;
        }
        if (!member->is_number()) {
            problems.push_back("参数 " + key + " 必须是数字（不带引号和单位），收到的是" + json_kind(*member));
            continue;
        }
        const double value = member->get<double>();
        if (!std::isfinite(value) || !in_range(value, parameter.range)) {
            problems.push_back("参数 " + key + " " + range_text(parameter.range) + "，收到 " + member->dump());
        }
    }
    std::vector<std::string> unknown;
    for (const auto& [key, value] : arguments.items()) {
        bool known = false;
        for (const ToolParameter& parameter : tool.parameters) known = known || parameter.key == key;
        if (!known) unknown.push_back(capped_echo(key, kMaxEchoedNameChars));
    }
    if (!unknown.empty()) {
        std::string listed;
        for (std::size_t i = 0; i < unknown.size() && i < kMaxListedUnknownKeys; ++i) {
            listed += (i == 0 ? "" : "、") + unknown[i];
        }
        if (unknown.size() > kMaxListedUnknownKeys) listed += " 等 " + std::to_string(unknown.size()) + " 个";
        problems.push_back("没有参数 " + listed + "，可用的参数：" + parameter_list(tool));
    }
    return problems;
}

std::string figure_text(const SortedJson& result, const ShownFigure& figure) {
    const SortedJson::json_pointer pointer{std::string(figure.pointer)};
    if (!result.contains(pointer)) return "—";
    const SortedJson& value = result.at(pointer);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() && figure.number_format) return format_amount(value.get<double>(), *figure.number_format);
    return "—";  // a non-finite input the tool wrote as null
}

// "食材成本 ¥10.00 · 成本率 30.0% → 建议售价 ¥33.33 · …"
std::string figures_line(const ModelTool& tool, const SortedJson& result) {
    const auto listed = [&result](std::span<const ShownFigure> figures) {
        std::vector<std::string> parts;
        for (const ShownFigure& figure : figures)
            parts.push_back(std::string(figure.label) + " " + figure_text(result, figure));
        return join_texts(parts, kSeparator);
    };
    return listed(tool.inputs) + " → " + listed(tool.results);
}

std::string available_tools() {
    std::vector<std::string> names;
    for (const ModelTool& tool : model_tools())
        names.push_back(std::string(tool.id) + "（" + catalogue_name(tool.id) + "）");
    return join_texts(names, "、");
}

ToolCallOutcome refused(const ModelTool& tool, const std::string& problems) {
    return ToolCallOutcome{
        .tool_id = std::string(tool.id),
        .succeeded = false,
        .step_title = catalogue_name(tool.id),
        .step_content = "参数有误，已请模型更正：" + problems,
        .tool_message = "错误：参数有误：" + problems + "。请修正后重新调用；缺少的数字请先向用户询问，不要自行假设。",
    };
}

}  // namespace

Json model_tool_definitions() {
    Json definitions = Json::array();
    for (const ModelTool& tool : model_tools()) {
        Json properties = Json::object();
        Json required = Json::array();
        for (const ToolParameter& parameter : tool.parameters) {
            properties[std::string(parameter.key)] = Json{
                {"type", "number"},
                {"description", std::string(parameter.description) + "；" + range_text(parameter.range)},
            };
            if (parameter.required) required.push_back(std::string(parameter.key));
        }
        Json parameters{{"type", "object"},
                        {"properties", std::move(properties)},
                        {"required", std::move(required)},
                        {"additionalProperties", false}};
        definitions.push_back(Json{
            {"type", "function"},
            {"function",
             {{"name", std::string(tool.id)},
              {"description", catalogue_name(tool.id) + "：" + std::string(tool.description)},
              {"parameters", std::move(parameters)}}},
        });
    }
    return definitions;
}

ToolCallOutcome run_tool_call(std::string_view name, std::string_view arguments) {
    const ModelTool* tool = find_model_tool(name);
    if (tool == nullptr) {
        const std::string echoed = capped_echo(name, kMaxEchoedNameChars);
        return ToolCallOutcome{
            .step_title = "计算工具",
            .step_content = "模型请求了不存在的工具“" + echoed + "”，已告知模型",
            .tool_message = "错误：没有名为“" + echoed + "”的工具。可用的工具：" + available_tools() + "。",
        };
    }
    if (arguments.size() > kMaxToolArgumentsBytes) {
        return refused(*tool, "参数过长（超过 " + std::to_string(kMaxToolArgumentsBytes) + " 字节）");
    }
    // Some providers send an empty text for a call without arguments.
    const bool blank = arguments.find_first_not_of(" \t\r\n") == std::string_view::npos;
    const auto parsed = blank ? Result<Json>(Json::object()) : parse_json(arguments);
    if (!parsed) return refused(*tool, "参数不是有效的 JSON，应为一个 JSON 对象，成员：" + parameter_list(*tool));
    const std::vector<std::string> problems = argument_problems(*tool, *parsed);
    if (!problems.empty()) return refused(*tool, join_texts(problems, "；"));

    const auto result = execute_tool(std::string(tool->id), *parsed);
    if (!result) {
        return ToolCallOutcome{
            .tool_id = std::string(tool->id),
            .succeeded = false,
            .step_title = catalogue_name(tool->id),
            .step_content = "计算未完成：" + result.error(),
            .tool_message = "错误：" + result.error(),
        };
    }
    return ToolCallOutcome{
        .tool_id = std::string(tool->id),
        .succeeded = true,
        .step_title = catalogue_name(tool->id),
        .step_content = figures_line(*tool, *result),
        .tool_message = result->dump(),
    };
}

}  // namespace koripan::tools
