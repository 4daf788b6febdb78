#include "tools/dispatch.hpp"

#include <array>
#include <string_view>

#include "common/error_text.hpp"
#include "tools/calculators.hpp"
#include "tools/reference_cards.hpp"

namespace koripan::tools {

namespace {

struct ToolEntry {
    std::string_view id;
    Result<SortedJson> (*run)(const Json& params);
};

constexpr std::array<ToolEntry, 6> kTools{{
    {"rent-roi", rent_roi},
    {"breakeven", breakeven},
    {"menu-matrix", [](const Json&) -> Result<SortedJson> { return menu_matrix(); }},
    {"cost-calculator", cost_calculator},
    {"pricing-psychology", [](const Json&) -> Result<SortedJson> { return pricing_psychology(); }},
    {"location-scorecard", [](const Json&) -> Result<SortedJson> { return location_scorecard(); }},
}};

}  // namespace

Result<SortedJson> execute_tool(const std::string& tool_id, const Json& params) {
    for (const ToolEntry& tool : kTools) {
        if (tool.id == tool_id) return tool.run(params);
    }
    return make_error("工具 '" + capped_echo(tool_id) + "' 不存在", ErrorCode::kNotFound);
}

}  // namespace koripan::tools
