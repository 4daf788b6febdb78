// Secrets made up by the program: the browser mode's address token and
// sign-in session tokens. Plain function; thread-safe.
#pragma once

#include <string>

namespace koripan {

// 32 bytes from the system's secure random source (libsodium), as 64
// lower-case hex digits. Aborts rather than return weak bytes.
std::string random_hex_token();

}  // namespace koripan
