// The full-text queries built from what the owner types, over memory text cut
// into terms by the `cjk_bigram` tokenizer (common/cjk_bigram.hpp). Pure
// functions over text; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/cjk_bigram.hpp"
#include "common/result.hpp"

namespace koripan::learning {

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
