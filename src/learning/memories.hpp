// Memories: short pieces of experience text with a full-text index (see
// memory_text.hpp for how Chinese text is cut into terms), searched by the
// `search_memories` command and for every chat question.
//
// Callers hold the learning slot; each function takes the connection lock
// itself and runs under a time budget, so no typed text holds the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::sqlite {
class Statement;
}

namespace koripan::learning {

class LearningState;

inline constexpr const char* kCategoryWork = "work";
inline constexpr const char* kCategoryShortTerm = "short_term";
inline constexpr const char* kCategoryLongTerm = "long_term";

// Timestamps are UTC text "YYYY-MM-DD HH:MM:SS".
struct MemoryEntry {
    std::int64_t id = 0;
    std::string category;
    std::string content;
    std::vector<std::string> keywords;  // no column backs it: always empty
    std::optional<std::string> source;
    std::string created_at;
    std::optional<std::string> expires_at;
    std::int64_t access_count = 0;
};

// {id, category, content, keywords, source, createdAt, expiresAt, accessCount}.
Json to_json(const MemoryEntry& entry);

// The entry of a row read as: id, category, content, source, created_at,
// expires_at, access_count.
MemoryEntry memory_from_row(const sqlite::Statement& row);

// How long a command's or the chat's lookup may take before it is stopped.
inline constexpr std::chrono::milliseconds kCommandQueryBudget{2000};
inline constexpr std::chrono::milliseconds kChatLookupBudget{300};

// The search box: purges expired short-term memories, then gives at most
// `limit` memories holding every word of `query` (see all_words_match), most
// often returned first, then newest, and counts each as accessed. Errors:
// "搜索记忆失败: {error}" (too many words, time budget spent, database).
Result<std::vector<MemoryEntry>> find_memories(LearningState& learning, const std::string& query, int limit);

// The chat's lookup: purges like find_memories, then gives at most `limit`
// memories whose terms shared with the question are rare enough among the
// memories to count (see question_terms and kRelatedRarity), most relevant
// first (bm25), then most often returned, then newest (see memory_recall.hpp),
// and counts each as accessed. Errors as find_memories; the chat goes on without.
Result<std::vector<MemoryEntry>> recall_memories(LearningState& learning, const std::string& question, int limit,
                                                 std::chrono::milliseconds budget = kChatLookupBudget);

}  // namespace koripan::learning
