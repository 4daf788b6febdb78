// Base64 (the standard alphabet, with padding) for files that travel inside
// JSON. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace koripan {

std::string base64_encode(std::string_view bytes);
// nullopt when `text` is not base64; white space between the characters is allowed.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace koripan
