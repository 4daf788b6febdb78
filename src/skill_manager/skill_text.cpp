#include "skill_manager/skill_text.hpp"

#include <array>
#include <cstring>

namespace koripan::skill_manager {

namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the white-space character encoded at the start of `s`, or 0.
std::size_t leading_space_length(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char c = byte_at(s, 0);
    if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
    if (c == 0xC2 && s.size() >= 2) {
        const unsigned char c1 = byte_at(s, 1);
        return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (s.size() < 3) return 0;
    const unsigned char c1 = byte_at(s, 1);
    const unsigned char c2 = byte_at(s, 2);
    if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;  // U+3000
    if (c == 0xE2) {
        if (c1 == 0x80) {
            // U+2000..U+200A, U+2028, U+2029, U+202F
            return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
        }
        if (c1 == 0x81) return c2 == 0x9F ? 3 : 0;  // U+205F
    }
    return 0;
}

// Length of the white-space character encoded at the end of `s`, or 0.
std::size_t trailing_space_length(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char last = byte_at(s, s.size() - 1);
    if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
    // Lead bytes are never continuation bytes, so the candidate sequence that
    // ends here is decided by the byte two or three places back.
    if (s.size() >= 2 && byte_at(s, s.size() - 2) == 0xC2) return leading_space_length(s.substr(s.size() - 2));
    if (s.size() >= 3) return leading_space_length(s.substr(s.size() - 3)) == 3 ? 3 : 0;
    return 0;
}

std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

constexpr std::size_t kMaxFieldBytes = 199;
constexpr std::size_t kMaxTriggerWordBytes = 20;
constexpr std::size_t kMaxTriggerWords = 10;

void take_trigger_pieces(std::string_view line, std::vector<std::string>& words) {
    std::size_t start = 0;
    while (words.size() < kMaxTriggerWords) {
        const std::size_t cut = line.find_first_of("\",:[]", start);
        const std::string_view piece =
            trim_unicode_space(line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (!piece.empty() && piece.size() <= kMaxTriggerWordBytes && piece.find_first_of("{}") == std::string_view::npos) {
            words.emplace_back(piece);
        }
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

std::optional<std::string> read_front_field(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;

        const std::string_view line = trim_unicode_space(raw);
        if (!line.starts_with(key)) continue;
        std::size_t separator = line.find(':');
        if (separator == std::string_view::npos) separator = line.find('=');
        if (separator == std::string_view::npos) continue;

        std::string_view value = trim_unicode_space(line.substr(separator + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        value = trim_unicode_space(value);
        if (!value.empty() && value.size() <= kMaxFieldBytes) return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::string> trigger_words(std::string_view text) {
    // Rather than testing every line for the three markers, jump from one
    // marker occurrence to the next: library files are mostly prose.
    static constexpr std::array<std::string_view, 3> kMarkers{"triggerWords", "触发词", "关键词"};
    std::array<std::size_t, kMarkers.size()> next{};
    for (std::size_t i = 0; i < kMarkers.size(); ++i) next[i] = find_from(text, kMarkers[i], 0);

    std::vector<std::string> words;
    while (words.size() < kMaxTriggerWords) {
        std::size_t hit = std::string_view::npos;
        for (const std::size_t position : next) hit = std::min(hit, position);
        if (hit == std::string_view::npos) break;

        const std::size_t previous_break = hit == 0 ? std::string_view::npos : text.rfind('\n', hit - 1);
        const std::size_t line_start = previous_break == std::string_view::npos ? 0 : previous_break + 1;
        const std::size_t line_end = std::min(text.find('\n', hit), text.size());
        take_trigger_pieces(text.substr(line_start, line_end - line_start), words);

        const std::size_t resume = line_end + 1;
        for (std::size_t i = 0; i < kMarkers.size(); ++i) {
            if (next[i] != std::string_view::npos && next[i] < resume) next[i] = find_from(text, kMarkers[i], resume);
        }
    }
    return words;
}

}  // namespace koripan::skill_manager
