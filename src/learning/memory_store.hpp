// The owner's own memories: adding, listing, editing and deleting them (the
// `add_memory`, `list_memories`, `update_memory` and `delete_memory`
// commands). Callers hold the learning slot; each function takes the
// connection lock itself. Errors are Chinese texts that say what to fix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "learning/memories.hpp"

namespace koripan::learning {

inline constexpr std::size_t kMaxMemoryCharacters = 2000;
inline constexpr std::size_t kMaxSourceCharacters = 200;
inline constexpr std::int64_t kDefaultListLimit = 50;
inline constexpr std::int64_t kMaxListLimit = 200;

// The `request` of add_memory: {content, category, source?, expiresAt?}.
struct NewMemory {
    std::string content;
    std::string category;
    std::optional<std::string> source;
    std::optional<std::string> expires_at;
};
Result<NewMemory> decode_new_memory(const Json& object);

// Checks and trims the text ("记忆内容不能为空", "记忆内容太长：…").
Result<std::string> checked_memory_content(const std::string& content);
// "记忆类别无效：…" unless work, short_term or long_term.
Result<void> check_memory_category(const std::string& category);

// Stores the memory; a short-term one without expiry expires 7 days later.
// The expiry may be given as "YYYY-MM-DD HH:MM:SS" (UTC) or in ISO form with
// a zone; it is stored as UTC and must lie ahead. Error for the database:
// "保存记忆失败: {error}".
Result<MemoryEntry> add_memory(LearningState& learning, const NewMemory& memory);

struct MemoryListQuery {
    std::optional<std::string> query;  // words that must all occur
    std::optional<std::string> category;
    std::int64_t limit = kDefaultListLimit;
    std::int64_t offset = 0;
};
struct MemoryPage {
    std::int64_t total = 0;
    std::vector<MemoryEntry> items;  // newest first
};
Json to_json(const MemoryPage& page);

// Lists memories without counting them as accessed; expired short-term ones
// are left out. Error: "读取记忆失败: {error}".
Result<MemoryPage> list_memories(LearningState& learning, const MemoryListQuery& query);

// Changes of update_memory: absent members stay; an `expires_at` of null
// removes the expiry (a short-term memory then gets the default 7 days).
struct MemoryChanges {
    std::optional<std::string> content;
    std::optional<std::string> category;
    std::optional<std::optional<std::string>> expires_at;
};
Result<MemoryEntry> update_memory(LearningState& learning, std::int64_t id, const MemoryChanges& changes);

// Removes the memory and its index entry.
Result<void> delete_memory(LearningState& learning, std::int64_t id);

}  // namespace koripan::learning
