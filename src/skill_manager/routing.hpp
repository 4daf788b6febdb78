// Routing of a question to the professional skills and knowledge modules that
// the chat shows while it works: a fixed keyword table, no file or state.
#pragma once

#include <string_view>
#include <vector>

namespace koripan::skill_manager {

// One matched skill and the module it belongs to; both are static display labels.
struct RouteEntry {
    std::string_view skill;
    std::string_view module;

    friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

inline constexpr std::size_t kMaxRouteEntries = 5;

// The entries of every keyword group the question matches, in table order,
// or the two default entries when none matches; never more than five.
// Keywords are plain byte-exact substrings of the question as typed.
std::vector<RouteEntry> route_question(std::string_view question);

}  // namespace koripan::skill_manager
