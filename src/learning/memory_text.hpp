// The full-text queries built from what the owner types, over memory text cut
// into terms by the `cjk_bigram` tokenizer (common/cjk_bigram.hpp). Pure
// functions over text; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cjk_bigram.hpp"
#include "common/result.hpp"

namespace koripan::learning {

// Text the owner wrote, trimmed; `empty_error` when nothing is left, and
// "{what}太长：最多 N 个字（现在 M 个），请精简后再保存" past `max_characters`.
Result<std::string> checked_owner_text(std::string_view text, std::size_t max_characters, std::string_view empty_error,
                                       std::string_view what);

// At most this many words (search box) or terms (chat question) per lookup,
// so that no typed text makes a lookup expensive.
inline constexpr std::size_t kMaxSearchTerms = 16;

// The search box: every whitespace-separated word must occur, each word as a
// phrase of its terms. Words with no searchable character are dropped; typed
// query syntax is quoted and has no effect. Empty when nothing is left.
// Error: "搜索词过多：…" for more than kMaxSearchTerms words.
Result<std::string> all_words_match(std::string_view query);

// The chat's lookup: the question's distinct terms (CJK bigrams, Latin words
// and numbers of two characters or more), in the order they occur; at most
// kMaxSearchTerms. Left out: the common question words ("怎么", "可以", …),
// the bigrams that straddle one of them ("鸭血怎么保存" keeps 鸭血 and 保存,
// not 血怎 or 么保) and bigrams holding a particle such as 的 or 吗: such
// pieces say nothing about the subject and would match unrelated memories.
// Each term is one token of the index.
std::vector<std::string> question_terms(std::string_view question);

// A word or term as one full-text phrase: typed query syntax has no effect.
std::string quoted_phrase(std::string_view text);

// How much one shared term says that a memory is related: its rarity among
// the owner's memories (an inverse document frequency). `memories` is how
// many there are, `holding` how many of them hold the term. A few imagined
// memories without the term stand in for the wider language, so that in a
// store of one or two memories their words still count as distinctive.
double term_rarity(std::int64_t memories, std::int64_t holding);

// A memory is related when the rarity of the terms it shares with the
// question adds up to this: one term held by at most about a fifth of the
// memories is enough ("鸭血怎么保存" recalls the memory about 鸭血), while a
// term that most memories hold does not recall them on its own.
inline constexpr double kRelatedRarity = 1.386;  // ln 4

}  // namespace koripan::learning
