// Small checks and names shared by the settings records the owner fills in
// (endpoints, work groups): whether a pasted value holds anything that could
// break a header or an address, and a fresh id for a new record. Plain
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace koripan {

// True when `text` holds a control character or any white space, the
// non-breaking and full-width kinds too.
bool has_control_or_space(std::string_view text);

// `prefix` followed by `digits` random digits and lower-case letters.
std::string random_record_id(std::string_view prefix, std::size_t digits = 10);

}  // namespace koripan
