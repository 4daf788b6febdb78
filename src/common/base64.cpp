#include "common/base64.hpp"

#include <array>

namespace koripan {

namespace {

constexpr std::array<signed char, 256> decoding_table() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kDecoding = decoding_table();

std::string_view without_data_url_prefix(std::string_view text) {
    if (text.substr(0, 5) != "data:") return text;
    const std::size_t comma = text.find(',');
    return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

}  // namespace

std::size_t decoded_base64_size_bound(std::string_view text) { return text.size() / 4 * 3 + 3; }

std::optional<std::string> decode_base64(std::string_view text) {
    text = without_data_url_prefix(text);
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const signed char value = kDecoding[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0) return std::nullopt;  // a symbol after padding, or outside the alphabet
        ++symbols;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if (symbols % 4 == 1 || padding > 2) return std::nullopt;
    return bytes;
}

}  // namespace koripan
