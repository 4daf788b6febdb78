// The three calculators. Each reads its numbers from `params` (any JSON value)
// and answers a result object with preformatted amounts, or a validation text.
// Inputs are bounded (amounts up to 1e9 yuan) so every figure is finite and short.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::tools {

// Suggested dish price from food cost and target food-cost percentage.
Result<SortedJson> cost_calculator(const Json& params);
// Monthly and daily break-even customers and revenue.
Result<SortedJson> breakeven(const Json& params);
// Rent share of revenue and the daily revenue that keeps rent at 12 %.
Result<SortedJson> rent_roi(const Json& params);

}  // namespace koripan::tools
