// UTF-8 for the whole program: validity checks, repair, one code-point
// decoder and one Unicode white-space set. Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace koripan {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF). Every SKILL.md is checked on every query, so
// this uses vector instructions where the processor has them.
bool is_valid_utf8(std::string_view text);
// The same check a byte at a time (skipping ASCII runs), for other processors.
bool is_valid_utf8_portable(std::string_view text);

// Replaces each byte that does not start a well-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code point starting at byte `i` and its length in bytes; a byte that
// does not start a well-formed sequence gives U+FFFD and length 1.
std::pair<char32_t, std::size_t> decode_code_point(std::string_view text, std::size_t i);

// The Unicode White_Space characters, so that a full-width space (U+3000)
// separates words just as an ASCII space does.
bool is_unicode_white_space(char32_t c);

// Characters that show as nothing in pasted text but are sent as they are:
// controls (C0, DEL, C1), zero-width spaces and joiners, direction marks and
// overrides, the soft hyphen, line and paragraph separators and the
// byte-order mark.
bool is_invisible_character(char32_t c);

// Strips leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);
// The number of code points in well-formed `text`: what the owner counts as
// characters ("最多 500 字").
std::size_t utf8_length(std::string_view text);
// The first `max_characters` code points of well-formed `text` (all of it when
// shorter): a cut that never splits a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_characters);
// The last `max_characters` code points of well-formed `text` (all of it when
// shorter), for hints such as a key's last four characters.
std::string_view utf8_suffix(std::string_view text, std::size_t max_characters);
// The longest start of well-formed `text` of at most `max_bytes` bytes that
// does not split a character.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);
// The length of well-formed `text` in UTF-16 code units: what JavaScript's
// String.length counts, so offsets sent to the page match its strings.
std::size_t utf16_length(std::string_view text);

}  // namespace koripan
