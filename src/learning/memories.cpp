#include "learning/memories.hpp"

#include "common/utf8.hpp"
#include "learning/learning_state.hpp"

namespace koripan::learning {

namespace {

constexpr const char* kNowSql = "SELECT datetime('now')";
constexpr const char* kUnindexExpiredSql =
    "INSERT INTO memories_fts (memories_fts, rowid, content) "
    "SELECT 'delete', id, content FROM memories WHERE category = 'short_term' AND expires_at < ?1";
constexpr const char* kDeleteExpiredSql =
    "DELETE FROM memories WHERE category = 'short_term' AND expires_at < ?1";
constexpr const char* kSearchSql =
    "SELECT m.id, m.category, m.content, m.source, m.created_at, m.expires_at "
    "FROM memories_fts JOIN memories AS m ON m.id = memories_fts.rowid "
    "WHERE memories_fts MATCH ?1 "
    "ORDER BY m.access_count DESC, m.created_at DESC, m.id DESC LIMIT ?2";
constexpr const char* kCountAccessSql = "UPDATE memories SET access_count = access_count + 1 WHERE id = ?1";

// Removes expired short-term memories together with their index entries; the
// index has no delete trigger, so its entries go first, while the text they
// were made from is still there. All or nothing; the outcome is not reported.
void purge_expired(Connection& db) {
    auto now_statement = db.prepare(kNowSql);
    if (!now_statement) return;
    auto row = now_statement->step();
    if (!row || !*row) return;
    const std::string now = now_statement->text(0);
    if (!db.execute("SAVEPOINT purge_expired_memories")) return;
    bool purged = false;
    if (auto unindex = db.prepare(kUnindexExpiredSql); unindex && unindex->bind(1, now).run()) {
        auto remove = db.prepare(kDeleteExpiredSql);
        purged = remove && remove->bind(1, now).run();
    }
    if (!purged) (void)db.execute("ROLLBACK TO purge_expired_memories");
    (void)db.execute("RELEASE purge_expired_memories");
}

// Matches the index against the query and reads the ranked rows; the
// statement is finished when this returns.
Result<std::vector<MemoryEntry>> search_index(Connection& db, const std::string& match, int limit) {
    auto search = db.prepare(kSearchSql);
    if (!search) return std::move(search).take_error();
    search->bind(1, match).bind(2, static_cast<std::int64_t>(limit));
    std::vector<MemoryEntry> entries;
    for (;;) {
        auto row = search->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return entries;
        // A row whose required columns are missing cannot be shown; skip it.
        if (search->is_null(1) || search->is_null(2) || search->is_null(4)) continue;
        MemoryEntry entry;
        entry.id = search->int64(0);
        entry.category = search->text(1);
        entry.content = search->text(2);
        entry.source = search->optional_text(3);
        entry.created_at = search->text(4);
        entry.expires_at = search->optional_text(5);
        entries.push_back(std::move(entry));
    }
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
    return json;
}

std::string memory_match_query(std::string_view question) {
    std::string query;
    std::size_t i = 0;
    while (i < question.size()) {
        while (i < question.size()) {
            const auto [c, length] = decode_code_point(question, i);
            if (!is_unicode_white_space(c)) break;
            i += length;
        }
        const std::size_t start = i;
        while (i < question.size()) {
            const auto [c, length] = decode_code_point(question, i);
            if (is_unicode_white_space(c)) break;
            i += length;
        }
        if (i > start) {
            if (!query.empty()) query += " AND ";
            query.append(question.substr(start, i - start));
        }
    }
    return query;
}

Result<std::vector<MemoryEntry>> find_memories(LearningState& learning, const std::string& query, int limit) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    Connection& connection = **db;

    // One transaction for the purge, the search and the access counts: one
    // commit per search instead of one per statement.
    const bool in_transaction = connection.execute("BEGIN IMMEDIATE").ok();

    purge_expired(connection);

    const std::string match = memory_match_query(query);
    Result<std::vector<MemoryEntry>> found = std::vector<MemoryEntry>();
    if (!match.empty() && limit > 0) found = search_index(connection, match, limit);
    if (found) {
        for (const auto& entry : *found) {
            if (auto count = connection.prepare(kCountAccessSql)) (void)count->bind(1, entry.id).run();
        }
    }

    // A failed commit must not leave the transaction open for later writers.
    if (in_transaction && !connection.execute("COMMIT")) (void)connection.execute("ROLLBACK");
    if (!found) return make_error("搜索记忆失败: " + found.error());
    return found;
}

}  // namespace koripan::learning
