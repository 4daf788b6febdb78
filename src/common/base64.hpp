// Base64 (RFC 4648, standard alphabet) for files that travel inside JSON.
// Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace koripan {

std::string base64_encode(std::string_view bytes);

// The bytes `text` encodes; padding optional, ASCII white space ignored; a
// "data:…;base64," prefix is skipped. Absent for any other character or a
// length no encoder writes.
std::optional<std::string> base64_decode(std::string_view text);

// The length of the bytes `text` would decode to, at most; for refusing an
// oversized file before decoding it.
std::size_t decoded_base64_size_bound(std::string_view text);

}  // namespace koripan
