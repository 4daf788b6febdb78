#include "tools/calculators.hpp"

#include <cmath>

#include "tools/values.hpp"

namespace koripan::tools {

namespace {

constexpr double kPriceRangeLow = 0.9;
constexpr double kPriceRangeHigh = 1.1;
constexpr double kDefaultMargin = 0.3;
constexpr double kDaysPerMonth = 30;
constexpr double kDefaultVariableRate = 0.55;
constexpr double kHealthyRentShare = 10;
constexpr double kHighRentShare = 15;

// Bounds that keep every figure a readable number ("¥inf", "NaN%" or a
// 309-digit price tell the owner nothing): no amount above 1e9 yuan, no
// amount that divides below one fen, no variable cost rate of 100 % or more.
constexpr double kMaxAmountYuan = 1e9;
constexpr double kMinDivisorYuan = 0.01;
constexpr double kMaxVariableRate = 0.99;
constexpr const char* kAmountTooLarge = "参数无效：金额不能超过 10 亿元（1000000000）";
constexpr const char* kBreakevenError =
    "参数无效：客单价须在 0.01 元到 10 亿元之间，固定成本不能为负，变动成本率须在 0 到 0.99 之间（0.55 表示 55%）";

// Written so that NaN is out of bounds too.
bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

Result<SortedJson> cost_calculator(const Json& params) {
    const double food_cost = read_number(params, "food_cost").value_or(0);
    const auto target_margin = read_number(params, "target_margin");
    // `target_margin` is the share of the price that the food cost takes, so
    // the price is the food cost divided by it.
    const double margin = target_margin ? *target_margin / 100 : kDefaultMargin;
    // Written so that a NaN input fails too.
    if (!(margin < 1) || !(food_cost > 0) || !(margin > 0)) {
        return make_error("参数无效：食材成本必须>0，目标毛利必须在1%-99%之间", ErrorCode::kInvalidArgument);
    }
    if (food_cost > kMaxAmountYuan) return make_error(kAmountTooLarge, ErrorCode::kInvalidArgument);
    const double price = food_cost / margin;
    if (!(price <= kMaxAmountYuan * 100)) {
        return make_error("参数无效：食材成本必须>0，目标毛利必须在1%-99%之间", ErrorCode::kInvalidArgument);
    }
    return SortedJson{
        {"tool", "成本计算器"},
        {"input", {{"food_cost", float_member(food_cost)}, {"target_margin_pct", float_member(margin * 100)}}},
        {"result",
         {{"suggested_price", format_amount(price, AmountFormat::Yuan2)},
          {"gross_profit_per_unit", format_amount(price - food_cost, AmountFormat::Yuan2)},
          {"gross_margin_pct", format_amount((price - food_cost) / price * 100, AmountFormat::Percent1)},
          {"price_range_low", format_amount(price * kPriceRangeLow, AmountFormat::Yuan2)},
          {"price_range_high", format_amount(price * kPriceRangeHigh, AmountFormat::Yuan2)}}},
    };
}

Result<SortedJson> breakeven(const Json& params) {
    const double fixed_cost = read_number(params, "fixed_cost").value_or(0);
    const double average_check = read_number(params, "avg_check").value_or(0);
    const double variable_rate = read_number(params, "variable_rate").value_or(kDefaultVariableRate);

    if (fixed_cost > kMaxAmountYuan || average_check > kMaxAmountYuan) {
        return make_error(kAmountTooLarge, ErrorCode::kInvalidArgument);
    }
    if (!within(fixed_cost, 0, kMaxAmountYuan) || !within(average_check, kMinDivisorYuan, kMaxAmountYuan) ||
        !within(variable_rate, 0, kMaxVariableRate)) {
        return make_error(kBreakevenError, ErrorCode::kInvalidArgument);
    }
    const double contribution = average_check * (1 - variable_rate);
    const double customers = fixed_cost / contribution;
    return SortedJson{
        {"tool", "盈亏平衡分析"},
        {"input",
         {{"fixed_cost_monthly", float_member(fixed_cost)},
          {"avg_check", float_member(average_check)},
          {"variable_cost_rate", format_amount(variable_rate * 100, AmountFormat::Percent0)}}},
        {"result",
         {{"contribution_per_customer", format_amount(contribution, AmountFormat::Yuan2)},
          {"breakeven_customers_monthly", format_amount(std::ceil(customers), AmountFormat::Persons)},
          {"breakeven_customers_daily",
           format_amount(std::ceil(customers / kDaysPerMonth), AmountFormat::PersonsPerDay)},
          {"breakeven_revenue_monthly", format_amount(average_check * customers, AmountFormat::Yuan0)},
          {"safety_margin_tip", "建议按盈亏点的1.3倍设定月度目标（含20%安全边际）"}}},
    };
}

Result<SortedJson> rent_roi(const Json& params) {
    const double rent = read_number(params, "monthly_rent").value_or(0);
    const auto revenue = read_number(params, "expected_revenue");
    if (!revenue || !(rent > 0) || !(*revenue > 0)) return make_error("参数无效", ErrorCode::kInvalidArgument);
    if (rent > kMaxAmountYuan || *revenue > kMaxAmountYuan) {
        return make_error(kAmountTooLarge, ErrorCode::kInvalidArgument);
    }
    if (*revenue < kMinDivisorYuan) return make_error("参数无效：预计营业额至少 0.01 元", ErrorCode::kInvalidArgument);

    const double rent_share = rent / *revenue * 100;
    // The daily revenue at which the rent is exactly the healthy share: the
    // same line that the status calls healthy.
    const double breakeven_daily = rent / kDaysPerMonth / (kHealthyRentShare / 100);
    const char* status = rent_share <= kHealthyRentShare ? "✅ 租金占比健康"
                         : rent_share <= kHighRentShare  ? "⚠️ 租金占比偏高，需关注"
                                                         : "🚨 租金占比过高，风险较大";
    return SortedJson{
        {"tool", "租金ROI测算"},
        {"result",
         {{"monthly_rent", format_amount(rent, AmountFormat::Yuan0)},
          {"monthly_revenue", format_amount(*revenue, AmountFormat::Yuan0)},
          {"rent_ratio", format_amount(rent_share, AmountFormat::Percent1)},
          {"status", status},
          {"breakeven_daily", format_amount(breakeven_daily, AmountFormat::YuanPerDay)},
          {"industry_benchmark", "餐饮租金占比健康线: ≤10%"}}},
    };
}

}  // namespace koripan::tools
