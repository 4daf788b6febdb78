// The provider's own words from an error answer, made safe to show: what the
// owner needs to act on ("Insufficient Balance", "Arrearage", "Invalid
// token") without the key that was sent. Pure functions over the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace koripan::ai_engine {

// At most this much of an error body is read.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// At most this many characters of the provider's message are shown.
inline constexpr std::size_t kMaxProviderMessageChars = 300;

// `error.message`, else `message`, else `error` when it is a string, else the
// body itself when it is short plain text (a bare JSON string loses its
// quotes). The key is masked as without_secret does, white space is folded, and the
// text is cut to kMaxProviderMessageChars on a character boundary. Empty when
// the body says nothing usable (empty, an HTML page, a long unknown document).
std::string provider_message(std::string_view body, std::string_view key);

}  // namespace koripan::ai_engine
