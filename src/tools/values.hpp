// What every tool shares: reading numeric parameters, the amount templates of
// the calculators, and float members of results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace koripan::tools {

// The member `key` of `params` as a float when `params` is an object and the
// member is a JSON number (integer or fraction); absent otherwise, including
// numbers written as strings.
std::optional<double> read_number(const Json& params, std::string_view key);

enum class AmountFormat {
    Yuan2,         // ¥33.33
    Yuan0,         // ¥8000
    YuanPerDay,    // ¥2222/天
    Percent1,      // 70.0%
    Percent0,      // 55%
    Persons,       // 250 位
    PersonsPerDay  // 9 位/天
};

// Fixed-point, rounded to the template's decimals, no thousands separators;
// "inf", "-inf" or "NaN" stand in for the digits of a non-finite value.
std::string format_amount(double value, AmountFormat format);

// A float result member: null when not finite.
SortedJson float_member(double value);

}  // namespace koripan::tools
