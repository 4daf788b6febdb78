// UTF-8 checks shared by the file readers and the text the program shows.
#pragma once

#include <string>
#include <string_view>

namespace koripan {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Replaces each byte that does not start a well-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The first `max_characters` code points of well-formed `text` (all of it when
// shorter): a cut that never splits a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_characters);

}  // namespace koripan
