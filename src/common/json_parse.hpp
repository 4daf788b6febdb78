// Parsing JSON text that comes from outside the process: command bodies,
// provider answers, files. The nesting depth is bounded (a deeply nested value
// would otherwise exhaust a thread's stack when copied or written out), and an
// error names the parser's finding and position but never quotes the text,
// which may hold a password hash or a key. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan {

inline constexpr std::size_t kMaxJsonDepth = 256;

// The parsed value, or "JSON nesting deeper than 256 levels" / the parser's
// own message ("parse error at line 1, column 3: ...") without its excerpt.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The deepest nesting of arrays and objects in `text`, counting no further than
// `stop_above` + 1. Brackets inside strings do not count.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above);

}  // namespace koripan
