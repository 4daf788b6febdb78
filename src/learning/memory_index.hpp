// The full-text index of the memories table and `memory_terms` (how many
// memories hold each term): the `cjk_bigram` tokenizer and the helpers they
// need registered on a connection, and the index, the counts and their
// triggers brought to their current form when the database is opened. Call
// from the connection's owner only.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace koripan::learning {

// Registers the tokenizer, `memory_terms_of(text)` (the terms the counts
// keep, as a JSON array) and the chat lookup's ranking helper (see
// memory_recall.hpp). Needed before the index is touched.
Result<void> register_memory_index_functions(sqlite::Connection& connection);

// Creates the index, the counts and their triggers, or replaces an index of
// an older form (one Chinese run = one term) and rebuilds it from the
// memories table, all in one transaction; the memories table itself is left
// as it is. The counts are rebuilt whenever the index or a trigger was not in
// its current form (an older version wrote the file). Triggers re-index a row
// only when its text changes, and deleting a row removes its index entry. Errors: "建表失败: {error}",
// "创建FTS触发器失败: {error}".
Result<void> ensure_memory_index(sqlite::Connection& connection);

}  // namespace koripan::learning
