// Memories: short pieces of experience text with a full-text index, searched
// for every chat question and by the `search_memories` command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::learning {

class LearningState;

// Categories: 'work', 'short_term' (removed once `expires_at` has passed),
// 'long_term'. Timestamps are UTC text "YYYY-MM-DD HH:MM:SS".
struct MemoryEntry {
    std::int64_t id = 0;
    std::string category;
    std::string content;
    std::vector<std::string> keywords;  // no column backs it: always empty
    std::optional<std::string> source;
    std::string created_at;
    std::optional<std::string> expires_at;
};

// {id, category, content, keywords, source, createdAt, expiresAt}.
Json to_json(const MemoryEntry& entry);

// The full-text query for a question: its whitespace-separated words joined
// by " AND ", as typed (so the full-text query syntax applies to them); empty
// when the question has no words.
std::string memory_match_query(std::string_view question);

// Purges expired short-term memories, then gives at most `limit` memories
// whose text holds every word of `query`, most often returned first, then
// newest, and counts each returned memory as accessed. Takes the connection
// lock itself; callers hold the learning slot. A query the full-text index
// cannot parse fails with "搜索记忆失败: {error}".
Result<std::vector<MemoryEntry>> find_memories(LearningState& learning, const std::string& query, int limit);

}  // namespace koripan::learning
