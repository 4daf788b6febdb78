// The calculators a chat model may call, described once: what each parameter
// means (with its unit and the range a sound value lies in) and which figures
// of a result the owner sees. The tool definitions sent to the model, the
// checking of the model's arguments and the calculation steps are all built
// from this table. Constant data; any thread.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "tools/values.hpp"

namespace koripan::tools {

struct NumberRange {
    double low = -std::numeric_limits<double>::infinity();
    bool low_included = true;
    double high = std::numeric_limits<double>::infinity();
    bool high_included = true;
};

struct ToolParameter {
    std::string_view key;
    std::string_view description;  // for the model: meaning and unit
    bool required;
    NumberRange range;
};

// One figure of a result as the owner sees it: the member at `pointer` (a JSON
// pointer into the result), after `label`. Text members are shown as the tool
// wrote them; number members with `number_format`.
struct ShownFigure {
    std::string_view pointer;
    std::string_view label;
    std::optional<AmountFormat> number_format;
};

struct ModelTool {
    std::string_view id;           // the function name the model uses, and the id for execute_tool
    std::string_view description;  // for the model: what the tool computes
    std::span<const ToolParameter> parameters;
    std::span<const ShownFigure> inputs;
    std::span<const ShownFigure> results;
};

std::span<const ModelTool> model_tools();

// The tool whose id equals `id` exactly; null for any other text.
const ModelTool* find_model_tool(std::string_view id);

}  // namespace koripan::tools
