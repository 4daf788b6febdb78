#include "skill_manager/skill_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        const std::string_view piece =
            trim_unicode_space(line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (!piece.empty() && piece.size() <= kMaxTriggerWordBytes && piece.find_first_of("{}") == std::string_view::npos) {
            words.emplace_back(piece);
        }
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
}

#if defined(__x86_64__)
// Block validation with byte shuffles (the lookup method of Keiser and
// Lemire): each byte is classified by the high nibble of its predecessor, the
// low nibble of its predecessor and its own high nibble; any error class set
// by all three, or a missing or extra continuation byte, marks the text
// invalid. Sixteen bytes per step whatever the script, which is what Chinese
// skill texts need.
namespace ssse3 {

constexpr char kTooShort = 1 << 0;   // lead byte followed by a non-continuation
constexpr char kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // F4 90.. and above
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0, C1
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;  // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i high_nibbles(__m128i bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

__attribute__((target("ssse3"))) __m128i block_errors(__m128i input, __m128i previous) {
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i byte_1_high = _mm_shuffle_epi8(
        _mm_setr_epi8(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
                      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        high_nibbles(prev1));
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m128i byte_1_low = _mm_shuffle_epi8(
        _mm_setr_epi8(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                      kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                      kLarge | kSurrogate, kLarge, kLarge),
        _mm_and_si128(prev1, _mm_set1_epi8(0x0F)));
    constexpr char kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
    const __m128i byte_2_high = _mm_shuffle_epi8(
        _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kCont8,
                      kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort),
        high_nibbles(input));
    const __m128i special = _mm_and_si128(_mm_and_si128(byte_1_high, byte_1_low), byte_2_high);

    // Third and fourth bytes of a sequence must be continuations (and are
    // flagged kTwoConts above); only lead bytes 111xxxxx two back or 1111xxxx
    // three back leave a value of 0x80 or more here.
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    const __m128i must_continue = _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                               _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80))));
    return _mm_xor_si128(_mm_and_si128(must_continue, _mm_set1_epi8(static_cast<char>(0x80))), special);
}

// Nonzero where the block ends inside a sequence.
__attribute__((target("ssse3"))) __m128i incomplete_tail(__m128i input) {
    const __m128i limits = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                         static_cast<char>(0xC0 - 1));
    return _mm_subs_epu8(input, limits);
}

__attribute__((target("ssse3"))) bool is_utf8(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    __m128i errors = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    __m128i pending = _mm_setzero_si128();
    const auto step = [&](__m128i input) {
        if (_mm_movemask_epi8(input) == 0) {
            errors = _mm_or_si128(errors, pending);  // ASCII cannot finish a sequence
            pending = _mm_setzero_si128();
        } else {
            errors = _mm_or_si128(errors, block_errors(input, previous));
            pending = incomplete_tail(input);
        }
        previous = input;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // The zero padding of the last block counts as ASCII, so a sequence cut
    // off by the end of the text shows as an error.
    alignas(16) char last[16] = {};
    std::memcpy(last, p + i, n - i);
    step(_mm_load_si128(reinterpret_cast<const __m128i*>(last)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace ssse3
#endif

}  // namespace

bool is_utf8_portable(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 16 <= n) {
            std::uint64_t first, second;
            std::memcpy(&first, p + i, 8);
            std::memcpy(&second, p + i + 8, 8);
            if (((first | second) & 0x8080808080808080ULL) == 0) {
                i += 16;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
        } else if (c < 0xC2) {
            return false;  // continuation byte or overlong two-byte lead
        } else if (c < 0xE0) {
            if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (c < 0xF0) {
            // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            if (i + 2 >= n || p[i + 1] < low || p[i + 1] > high || (p[i + 2] & 0xC0) != 0x80) return false;
            i += 3;
        } else if (c < 0xF5) {
            // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            if (i + 3 >= n || p[i + 1] < low || p[i + 1] > high || (p[i + 2] & 0xC0) != 0x80 ||
                (p[i + 3] & 0xC0) != 0x80) {
                return false;
            }
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool is_utf8(std::string_view text) {
#if defined(__x86_64__)
    static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
    if (has_ssse3) return ssse3::is_utf8(text);
#endif
    return is_utf8_portable(text);
}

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
