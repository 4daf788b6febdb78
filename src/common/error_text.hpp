// Shaping error texts before they leave the process: no parser excerpts, no
// secrets, no echoed value longer than a line; and the errors several modules
// share. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan {

inline constexpr std::size_t kMaxEchoedChars = 200;

// A JSON parser message without its "[json.exception...] " tag and without the
// "last read: '...'" excerpt of the text being parsed.
std::string without_parser_excerpt(std::string message);

// `text` with every occurrence of `secret`, every "Bearer <token>" and every
// "sk-<key>"-shaped word replaced by "***". An empty secret only applies the
// two shapes.
std::string without_secret(std::string text, std::string_view secret);

// At most `max_chars` characters of `text`, cut on a character boundary and
// marked with "…" when cut.
std::string capped_echo(std::string_view text, std::size_t max_chars = kMaxEchoedChars);

// `inner` told with what was being done in front of its text ("保存对话失败: "
// + its text). Its code stays; one that says nothing precise (kInternal)
// becomes `otherwise`.
Error prefixed(std::string_view prefix, Error inner, ErrorCode otherwise = ErrorCode::kInternal);

// What a command that needs an account answers when nobody is signed in.
Error not_signed_in_error();

}  // namespace koripan
