// How memory text is cut into search terms, and the full-text queries built
// from what the owner types. Pure functions over text; safe from any thread.
//
// Chinese has no spaces, so a run of CJK characters becomes overlapping
// character bigrams ("菜单定价" -> 菜单 单定 定价), the way Lucene's CJK analyzer
// does; Latin words and digits stay whole (lower-cased, full-width forms
// folded). Indexed text also carries each CJK character on its own, at the
// position of its bigram, so that a one-character search word still matches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace koripan::learning {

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

std::vector<TextToken> memory_tokens(std::string_view text, TokenMode mode);

// `text` without white space (ASCII or full-width) at either end.
std::string_view trim_white_space(std::string_view text);
// Unicode characters in well-formed UTF-8 text.
std::size_t character_count(std::string_view text);

// At most this many words (search box) or terms (chat question) per lookup,
// so that no typed text makes a lookup expensive.
inline constexpr std::size_t kMaxSearchTerms = 16;

// The search box: every whitespace-separated word must occur, each word as a
// phrase of its terms. Words with no searchable character are dropped; typed
// query syntax is quoted and has no effect. Empty when nothing is left.
// Error: "搜索词过多：…" for more than kMaxSearchTerms words.
Result<std::string> all_words_match(std::string_view query);

// The chat's lookup: the question's distinct terms (CJK bigrams, Latin words
// and numbers of two characters or more) without the common question words
// ("怎么", "什么", …), quoted and joined with OR; at most kMaxSearchTerms terms.
struct QuestionMatch {
    std::string match;  // empty when the question has no usable term
    std::size_t terms = 0;
};
QuestionMatch question_match(std::string_view question);

// How many distinct question terms a memory must share with the question to
// count as related: two, or one when the question has a single term.
std::size_t required_shared_terms(std::size_t question_terms);

}  // namespace koripan::learning
