#include "learning/memories.hpp"

#include "common/error_text.hpp"
#include "common/utf8.hpp"
#include "learning/learning_state.hpp"
#include "learning/memory_recall.hpp"
#include "learning/memory_text.hpp"

namespace koripan::learning {

namespace {

constexpr const char* kDeleteExpiredSql =
    "DELETE FROM memories WHERE category = 'short_term' AND expires_at < datetime('now')";
constexpr const char* kAllWordsSql =
    "SELECT m.id, m.category, m.content, m.source, m.created_at, m.expires_at, m.access_count "
    "FROM memories_fts JOIN memories AS m ON m.id = memories_fts.rowid "
    "WHERE memories_fts MATCH ?1 "
    "ORDER BY m.access_count DESC, m.created_at DESC, m.id DESC LIMIT ?2";
constexpr const char* kMemorySql =
    "SELECT id, category, content, source, created_at, expires_at, access_count FROM memories WHERE id = ?1";
constexpr const char* kCountAccessSql = "UPDATE memories SET access_count = access_count + 1 WHERE id = ?1";

// A row whose required columns are missing cannot be shown; it is skipped.
bool showable(const sqlite::Statement& row) { return !row.is_null(1) && !row.is_null(2) && !row.is_null(4); }

// Reads the ranked rows of a search; the statement is finished on return.
Result<std::vector<MemoryEntry>> read_entries(sqlite::Statement& search) {
    std::vector<MemoryEntry> entries;
    for (;;) {
        auto row = search.step();
        if (!row) return std::move(row).take_error();
        if (!*row) return entries;
        if (showable(search)) entries.push_back(memory_from_row(search));
    }
}

// Purge, search and access counts as one transaction under a time budget:
// one commit per lookup, none of it half done. `search` gives the entries.
template <class Search>
Result<std::vector<MemoryEntry>> search_and_count(LearningState& learning, std::chrono::milliseconds budget,
                                                  Search search) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    sqlite::Transaction transaction(connection);
    const bool in_transaction = transaction.begin().ok();

    Result<std::vector<MemoryEntry>> found = std::vector<MemoryEntry>();
    {
        sqlite::TimeBudget limit(connection, budget, kQueryTimedOut);
        // The purge's outcome is not reported; a failed one is undone.
        if (sqlite::Savepoint purge_point(connection, "purge_expired_memories"); purge_point.begin()) {
            if (auto purge = connection.prepare(kDeleteExpiredSql); purge && purge->run()) (void)purge_point.release();
        }
        found = search(connection);
        if (found) {
            for (auto& entry : *found) {
                auto count = connection.prepare(kCountAccessSql);
                if (count && count->bind(1, entry.id).run()) ++entry.access_count;
            }
        }
    }
    // A failed commit is rolled back as the transaction goes out of scope, so
    // it never stays open for later writers.
    if (in_transaction) (void)transaction.commit();
    if (!found) return prefixed("搜索记忆失败: ", std::move(found).take_error(), ErrorCode::kStorage);
    return found;
}

}  // namespace

Json to_json(const MemoryEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    json["category"] = entry.category;
    json["content"] = entry.content;
    json["keywords"] = entry.keywords;
    json["source"] = entry.source ? Json(*entry.source) : Json(nullptr);
    json["createdAt"] = entry.created_at;
    json["expiresAt"] = entry.expires_at ? Json(*entry.expires_at) : Json(nullptr);
    json["accessCount"] = entry.access_count;
    return json;
}

MemoryEntry memory_from_row(const sqlite::Statement& row) {
    MemoryEntry entry;
    entry.id = row.int64(0);
    entry.category = row.text(1);
    entry.content = row.text(2);
    entry.source = row.optional_text(3);
    entry.created_at = row.text(4);
    entry.expires_at = row.optional_text(5);
    entry.access_count = row.int64(6);
    return entry;
}

Result<std::vector<MemoryEntry>> find_memories(LearningState& learning, const std::string& query, int limit) {
    return search_and_count(learning, kCommandQueryBudget,
                            [&](sqlite::Connection& db) -> Result<std::vector<MemoryEntry>> {
                                auto match = all_words_match(query);
                                if (!match) return std::move(match).take_error();
                                if (match->empty() || limit <= 0) return std::vector<MemoryEntry>();
                                auto search = db.prepare(kAllWordsSql);
                                if (!search) return std::move(search).take_error();
                                search->bind(1, *match).bind(2, static_cast<std::int64_t>(limit));
                                return read_entries(*search);
                            });
}

Result<std::vector<MemoryEntry>> recall_memories(LearningState& learning, const std::string& question, int limit,
                                                 std::chrono::milliseconds budget) {
    return search_and_count(learning, budget, [&](sqlite::Connection& db) -> Result<std::vector<MemoryEntry>> {
        auto ids = recalled_memory_ids(db, question_terms(question), limit);
        if (!ids) return std::move(ids).take_error();
        std::vector<MemoryEntry> entries;
        for (const std::int64_t id : *ids) {
            auto read = db.prepare(kMemorySql);
            if (!read) return std::move(read).take_error();
            read->bind(1, id);
            auto row = read->step();
            if (!row) return std::move(row).take_error();
            if (*row && showable(*read)) entries.push_back(memory_from_row(*read));
        }
        return entries;
    });
}

}  // namespace koripan::learning
