#include "auth/credentials.hpp"

#include <sodium.h>

#include <array>
#include <charconv>

namespace koripan::auth {

namespace {

// Idempotent and thread-safe; fails only when no secure random source exists.
bool sodium_ready() { return sodium_init() >= 0; }

std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotate_left(v1, 13);
        v1 ^= v0;
        v0 = rotate_left(v0, 32);
        v2 += v3;
        v3 = rotate_left(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate_left(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate_left(v1, 17);
        v1 ^= v2;
        v2 = rotate_left(v2, 32);
    }

    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

std::uint64_t little_endian_word(const unsigned char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

std::string to_hex(std::uint64_t value) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
    return std::string(digits.data(), end);
}

Result<std::string> argon2id_hash(std::string_view password, unsigned long long opslimit, std::size_t memlimit) {
    if (!sodium_ready()) return make_error("密码加密失败: no secure random source");
    std::array<char, crypto_pwhash_STRBYTES> hashed{};
    if (crypto_pwhash_str_alg(hashed.data(), password.data(), password.size(), opslimit, memlimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return make_error("密码加密失败: out of memory");
    }
    return std::string(hashed.data());
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
    return argon2id_hash(password, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
}

Result<std::string> hash_public_password(std::string_view password) {
    return argon2id_hash(password, crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN);
}

bool verify_password(std::string_view password, const std::string& stored_hash) {
    if (!sodium_ready()) return false;
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::uint64_t siphash13(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    SipState state;
    std::size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) state.absorb(little_endian_word(bytes + offset, 8));
    const std::uint64_t last =
        (static_cast<std::uint64_t>(length & 0xff) << 56) | little_endian_word(bytes + offset, length - offset);
    state.absorb(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string account_id(std::string_view email, std::uint64_t epoch_nanoseconds) {
    std::string hashed(email);
    hashed.push_back('\xff');
    return to_hex(siphash13(hashed)) + to_hex(epoch_nanoseconds);
}

}  // namespace koripan::auth
