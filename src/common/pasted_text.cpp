#include "common/pasted_text.hpp"

#include <random>

#include "common/utf8.hpp"

namespace koripan {

bool has_control_or_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_code_point(text, i);
        if (c < 0x20 || c == 0x7f || is_unicode_white_space(c)) return true;
        i += length;
    }
    return false;
}

std::string random_record_id(std::string_view prefix, std::size_t digits) {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 35);
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id(prefix);
    for (std::size_t i = 0; i < digits; ++i) id.push_back(kDigits[digit(random)]);
    return id;
}

}  // namespace koripan
