// The schema of history.db, one batch per version. Migration N takes a
// database at version N-1 to version N; they run in order, each in its own
// transaction together with the new `PRAGMA user_version`. Safe from any
// thread (built once, read only).
#pragma once

#include <string>
#include <vector>

namespace koripan::history {

struct Migration {
    int version;
    std::string sql;
};

// Version 1: conversations and messages, with trigram full-text indexes over
// titles and message texts kept in step by triggers.
// Version 2: indexes of character bigrams (the `cjk_bigram` tokenizer) over the
// same texts, for searches of two Chinese characters, which the trigram
// indexes cannot answer. Only single bigrams are looked up in them, so they
// keep neither positions nor single characters.
const std::vector<Migration>& migrations();

}  // namespace koripan::history
