// Text cut into search terms for the `cjk_bigram` FTS5 tokenizer, and the
// tokenizer itself. Chinese has no spaces, so a run of CJK characters becomes
// overlapping character bigrams ("菜单定价" -> 菜单 单定 定价), the way Lucene's
// CJK analyzer does; Latin words and digits stay whole (lower-cased,
// full-width forms folded). Indexed text also carries each CJK character on
// its own, at the position of its bigram, so that a one-character search word
// still matches, and any run of CJK characters typed as one phrase matches
// exactly where it occurs. Pure functions; the registration runs on the
// connection's owner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace koripan {

namespace sqlite {
class Connection;
}

inline constexpr const char* kCjkBigramTokenizer = "cjk_bigram";

struct TextToken {
    std::string text;
    std::size_t begin = 0;  // byte offsets into the original text
    std::size_t end = 0;
    bool colocated = false;  // at the same position as the token before it
};

enum class TokenMode {
    Document,  // indexed text: bigrams plus single characters
    Query,     // a search word: bigrams only, a lone CJK character as itself
};

std::vector<TextToken> text_tokens(std::string_view text, TokenMode mode);

// Han ideographs, kana and Hangul syllables: scripts written without spaces.
bool is_cjk(char32_t c);

// Makes `cjk_bigram` known to the connection's FTS5; needed before any table
// that uses it is read or written. With the argument `pairs` (tokenize =
// 'cjk_bigram pairs') documents are cut as queries are: bigrams only, for
// tables never searched for a single character.
Result<void> register_cjk_bigram_tokenizer(sqlite::Connection& connection);

}  // namespace koripan
