// The full-text index of the memories table: the `cjk_bigram` tokenizer and
// the `shared_rarity` ranking helper registered on a connection, and the
// index and its triggers brought to their current form when the database is
// opened. Call from the connection's owner only.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace koripan::learning {

// Registers the tokenizer and `shared_rarity(memories_fts)` (the summed
// rarity, see term_rarity, of the query's phrases that a row holds). Needed
// before the index is touched.
Result<void> register_memory_index_functions(sqlite::Connection& connection);

// Creates the index and its triggers, or replaces an index of an older form
// (one Chinese run = one term) and rebuilds it from the memories table, all
// in one transaction; the memories table itself is left as it is. Triggers
// re-index a row only when its text changes, and deleting a row removes its
// index entry. Errors: "建表失败: {error}", "创建FTS触发器失败: {error}".
Result<void> ensure_memory_index(sqlite::Connection& connection);

}  // namespace koripan::learning
