// The chat's lookup over the memories' full-text index: which memories a
// question's terms recall, best first. A memory is related when the rarity
// (term_rarity) of the question's terms it holds adds up to kRelatedRarity;
// related memories are ranked by FTS5's bm25 over the question's terms (the
// same figure, worked out here), then most often returned, newest, highest id.
//
// The work follows the memories that hold a rare term, not the whole store:
// how many memories hold each term is read from `memory_terms` (kept by the
// index's triggers, see memory_index.hpp), and memories that hold only common
// terms are read only when they could be related and rank among the best.
// Call from the connection's owner only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace koripan::learning {

// Registers the index helper `recall_rank`; needed before recalled_memory_ids.
Result<void> register_recall_functions(sqlite::Connection& connection);

// The ids of at most `limit` memories related to `terms` (question_terms of
// a question), best first. Errors come from the database (or its time budget).
Result<std::vector<std::int64_t>> recalled_memory_ids(sqlite::Connection& connection,
                                                      const std::vector<std::string>& terms, int limit);

}  // namespace koripan::learning
