/*
 * Shared helpers for the calculators: reading a numeric parameter, formatting an amount as
 * fixed-point text with a unit template, and turning non-finite results into JSON null.
 */
#include "tools/values.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace koripan::tools {

namespace {

// Non-finite values are spelled out before to_chars is reached, so the buffer only ever holds
// finite digits plus sign, point and decimals.
std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 integer digits.
    std::array<char, 400> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), written.ptr);
}

}  // namespace

std::optional<double> read_number(const Json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    const auto member = params.find(std::string(key));
    if (member == params.end() || !member->is_number()) return std::nullopt;
    // Integer members convert too, so 8000 and 8000.0 both read as 8000.0.
    return member->get<double>();
}

std::string format_amount(double value, AmountFormat format) {
    switch (format) {
        case AmountFormat::Yuan2: return "¥" + fixed(value, 2);
        case AmountFormat::Yuan0: return "¥" + fixed(value, 0);
        case AmountFormat::YuanPerDay: return "¥" + fixed(value, 0) + "/天";
        case AmountFormat::Percent1: return fixed(value, 1) + "%";
        case AmountFormat::Percent0: return fixed(value, 0) + "%";
        case AmountFormat::Persons: return fixed(value, 0) + " 位";
        case AmountFormat::PersonsPerDay: return fixed(value, 0) + " 位/天";
    }
    // Reached only for a value outside the listed enumerators; it falls back to two decimals
    // without a unit.
    return fixed(value, 2);
}

SortedJson float_member(double value) {
    // JSON has no literal for NaN or infinity, so those results become null.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace koripan::tools
