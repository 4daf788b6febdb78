#include "common/random_token.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace koripan {

std::string random_hex_token() {
    // Idempotent and thread-safe; fails only when no secure source exists.
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, 32> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 2 * 32 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    sodium_memzero(random.data(), random.size());
    return std::string(hex.data());
}

}  // namespace koripan
