#include "skill_manager/skill_text.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace koripan::skill_manager {

namespace {

// The trigger markers are found through a byte pair inside each: "rW" of
// "triggerWords" (at offset 6) and the last two bytes of 词 (AF 8D, at offset 7
// of both "触发词" and "关键词"). Pairs are rare in prose, so one pass over the
// text finds the few candidates to compare in full.
constexpr std::string_view kTriggerWordsMarker = "triggerWords";
constexpr std::string_view kChineseMarkers[] = {"触发词", "关键词"};

// The start of the marker whose pair begins at `pair`, if it starts at or
// after `from`.
std::optional<std::size_t> marker_at_pair(std::string_view text, std::size_t pair, std::size_t from) {
    if (text[pair] == 'r') {
        if (pair < from + 6) return std::nullopt;
        const std::size_t start = pair - 6;
        if (text.substr(start, kTriggerWordsMarker.size()) == kTriggerWordsMarker) return start;
        return std::nullopt;
    }
    if (pair < from + 7) return std::nullopt;
    const std::size_t start = pair - 7;
    for (const std::string_view marker : kChineseMarkers) {
        if (text.substr(start, marker.size()) == marker) return start;
    }
    return std::nullopt;
}

bool is_marker_pair(unsigned char first, unsigned char second) {
    return (first == 'r' && second == 'W') || (first == 0xAF && second == 0x8D);
}

// Position of the earliest trigger marker that starts at or after `from`.
std::size_t find_trigger_marker(std::string_view text, std::size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i r = _mm_set1_epi8('r');
    const __m128i w = _mm_set1_epi8('W');
    const __m128i af = _mm_set1_epi8(static_cast<char>(0xAF));
    const __m128i x8d = _mm_set1_epi8(static_cast<char>(0x8D));
    for (; i + 17 <= text.size(); i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
        const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, r), _mm_cmpeq_epi8(second, w)),
                                           _mm_and_si128(_mm_cmpeq_epi8(first, af), _mm_cmpeq_epi8(second, x8d)));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(pairs)); mask != 0; mask &= mask - 1) {
            if (const auto start = marker_at_pair(text, i + static_cast<std::size_t>(__builtin_ctz(mask)), from)) {
                return *start;
            }
        }
    }
#endif
    for (; i + 1 < text.size(); ++i) {
        if (!is_marker_pair(bytes[i], bytes[i + 1])) continue;
        if (const auto start = marker_at_pair(text, i, from)) return *start;
    }
    return std::string_view::npos;
}

constexpr std::size_t kMaxFieldBytes = 199;
constexpr std::size_t kMaxTriggerWordBytes = 20;
constexpr std::size_t kMaxTriggerWords = 10;

void take_trigger_pieces(std::string_view line, std::vector<std::string>& words) {
    std::size_t start = 0;
    while (words.size() < kMaxTriggerWords) {
        const std::size_t cut = line.find_first_of("\",:[]", start);
        const std::string_view piece = trim_unicode_space(
            line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (!piece.empty() && piece.size() <= kMaxTriggerWordBytes &&
            piece.find_first_of("{}") == std::string_view::npos) {
            words.emplace_back(piece);
        }
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
}

}  // namespace

std::optional<std::string> read_front_field(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view raw =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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
    std::vector<std::string> words;
    std::size_t from = 0;
    while (words.size() < kMaxTriggerWords) {
        const std::size_t hit = find_trigger_marker(text, from);
        if (hit == std::string_view::npos) break;
        const std::size_t previous_break = hit == 0 ? std::string_view::npos : text.rfind('\n', hit - 1);
        const std::size_t line_start = previous_break == std::string_view::npos ? 0 : previous_break + 1;
        const std::size_t line_end = std::min(text.find('\n', hit), text.size());
        take_trigger_pieces(text.substr(line_start, line_end - line_start), words);
        from = line_end + 1;
    }
    return words;
}

}  // namespace koripan::skill_manager
