// Reading and writing JSON text that crosses the process's edge. Parsing what
// comes from outside (command bodies,
// provider answers, files. The nesting depth is bounded (a deeply nested value
// would otherwise exhaust a thread's stack when copied or written out), so is
// the number of members of each object (the parser adds each member in time
// growing with the members before it, so 100,000 keys would cost many seconds
// of CPU), and an error names the parser's finding and position but never quotes the text,
// which may hold a password hash or a key. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan {

inline constexpr std::size_t kMaxJsonDepth = 256;
// Far above any object we store or receive; arrays have no such bound.
inline constexpr std::size_t kMaxJsonObjectMembers = 10'000;

// The parsed value, or "JSON nesting deeper than 256 levels" /
// "JSON 对象的成员超过上限（10000 个）" / the parser's own message
// ("parse error at line 1, column 3: ...") without its excerpt. Both bounds
// are checked on the text before anything is built.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact JSON text of `value` that never throws: bytes of a string that are
// not valid UTF-8 become U+FFFD. With `ascii_only` everything past ASCII is
// escaped, which also makes the text a valid JavaScript expression (U+2028/9).
std::string json_text(const Json& value, bool ascii_only = false);

}  // namespace koripan
