// The owner's store profile (我的门店): what the assistant should know about
// the restaurant without asking again. Plain data and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::history {

// Every member is optional; an unset one was not filled in.
struct StoreProfile {
    std::optional<std::string> name;
    std::optional<std::string> cuisine;
    std::optional<std::string> city;
    std::optional<std::string> district;
    std::optional<std::int64_t> seats;
    std::optional<double> area_sqm;
    std::optional<double> avg_check;
    std::vector<std::string> platforms;
    std::optional<double> monthly_revenue;
    std::optional<std::int64_t> staff_count;
    std::optional<std::int64_t> opened_year;
    std::optional<std::string> notes;

    bool empty() const;
};

// Texts longer than this (in characters, after trimming) are refused.
inline constexpr std::size_t kMaxProfileTextCharacters = 500;
inline constexpr std::size_t kMaxProfilePlatforms = 20;

// The `profile` argument: texts trimmed (blank ones count as unset), numbers
// as JSON numbers, none negative; errors in Chinese name the field.
Result<StoreProfile> decode_store_profile(const Json& object);
// Only the filled members, in their declared order.
Json to_json(const StoreProfile& profile);

// One "label：value" line per filled member ("菜系：川菜"), in declared order.
std::vector<std::string> profile_lines(const StoreProfile& profile);

}  // namespace koripan::history
