#include "tools/model_tool_table.hpp"

#include <array>

namespace koripan::tools {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Above zero.
constexpr NumberRange kPositive{0, false, kInfinity, true};

constexpr std::array<ToolParameter, 2> kCostParameters{{
    {"food_cost", "单道菜的食材成本，单位：元", true, kPositive},
    // The percentage the calculator divides by; asking for 1 to 99 keeps a
    // fraction such as 0.3 (meant as 30 %) from pricing a dish a hundredfold.
    {"target_margin",
     "目标食材成本率：食材成本占售价的百分比，单位：%（填 30 表示 30%，不要填 0.3）；不填按 30%",
     false,
     {1, true, 99, true}},
}};

constexpr std::array<ShownFigure, 7> kCostFigures{{
    {"/input/food_cost", "食材成本", AmountFormat::Yuan2},
    {"/input/target_margin_pct", "成本率", AmountFormat::Percent1},
    {"/result/suggested_price", "建议售价", std::nullopt},
    {"/result/gross_profit_per_unit", "单份毛利", std::nullopt},
    {"/result/gross_margin_pct", "毛利率", std::nullopt},
    {"/result/price_range_low", "价格区间下限", std::nullopt},
    {"/result/price_range_high", "价格区间上限", std::nullopt},
}};

constexpr std::array<ToolParameter, 3> kBreakevenParameters{{
    {"fixed_cost", "每月固定成本（房租、人工、水电等合计），单位：元/月", true, {0, true, kInfinity, true}},
    {"avg_check", "客单价：每位顾客平均消费，单位：元/位", true, kPositive},
    // A percentage (55) in place of the fraction would give negative counts.
    {"variable_rate",
     "变动成本率：变动成本占客单价的比例，用小数表示（0.55 表示 55%）；不填按 0.55",
     false,
     {0, true, 1, false}},
}};

constexpr std::array<ShownFigure, 7> kBreakevenFigures{{
    {"/input/fixed_cost_monthly", "月固定成本", AmountFormat::Yuan0},
    {"/input/avg_check", "客单价", AmountFormat::Yuan2},
    {"/input/variable_cost_rate", "变动成本率", std::nullopt},
    {"/result/contribution_per_customer", "每位顾客贡献", std::nullopt},
    {"/result/breakeven_customers_monthly", "月保本客数", std::nullopt},
    {"/result/breakeven_customers_daily", "日保本客数", std::nullopt},
    {"/result/breakeven_revenue_monthly", "月保本营业额", std::nullopt},
}};

constexpr std::array<ToolParameter, 2> kRentParameters{{
    {"monthly_rent", "每月租金，单位：元/月", true, kPositive},
    {"expected_revenue", "预计每月营业额，单位：元/月", true, kPositive},
}};

constexpr std::array<ShownFigure, 5> kRentFigures{{
    {"/result/monthly_rent", "月租金", std::nullopt},
    {"/result/monthly_revenue", "预计月营业额", std::nullopt},
    {"/result/rent_ratio", "租金占比", std::nullopt},
    {"/result/breakeven_daily", "租金占比 10% 所需日营业额", std::nullopt},
    {"/result/status", "评估", std::nullopt},
}};

constexpr std::array<ModelTool, 3> kModelTools{{
    {"cost-calculator",
     "按单道菜的食材成本和目标食材成本率，算出建议售价（= 食材成本 ÷ 成本率）、单份毛利、毛利率和建议价格区间。",
     kCostParameters, std::span(kCostFigures).first(2), std::span(kCostFigures).subspan(2)},
    {"breakeven", "按每月固定成本、客单价和变动成本率，算出每位顾客的贡献、每月和每天的保本客数以及每月保本营业额。",
     kBreakevenParameters, std::span(kBreakevenFigures).first(3), std::span(kBreakevenFigures).subspan(3)},
    {"rent-roi",
     "按每月租金和预计每月营业额，算出租金占营业额的比例及其健康度（≤10% 健康），以及租金只占营业额 10% "
     "（健康线）时所需的日营业额。",
     kRentParameters, std::span(kRentFigures).first(2), std::span(kRentFigures).subspan(2)},
}};

}  // namespace

std::span<const ModelTool> model_tools() { return kModelTools; }

const ModelTool* find_model_tool(std::string_view id) {
    for (const ModelTool& tool : kModelTools) {
        if (tool.id == id) return &tool;
    }
    return nullptr;
}

}  // namespace koripan::tools
