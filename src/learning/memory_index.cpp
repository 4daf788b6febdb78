#include "learning/memory_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/cjk_bigram.hpp"
#include "common/error_text.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "learning/memory_recall.hpp"
#include "learning/memory_text.hpp"

namespace koripan::learning {

namespace {

// Stored exactly like this in sqlite_master, so an index of another form is
// recognised by its text.
constexpr const char* kIndexSql =
    "CREATE VIRTUAL TABLE memories_fts USING fts5(content, content = 'memories', content_rowid = 'rowid', "
    "tokenize = 'cjk_bigram')";

struct TriggerDefinition {
    const char* name;
    const char* sql;
};

// Only a change of the text (or of the row id) re-indexes a row: the access
// counter, raised by every search, leaves the index alone. `memory_terms`
// counts, for each term of two characters or more, the memories holding it,
// in the same statement as the index.
constexpr std::array<TriggerDefinition, 3> kTriggers = {{
    {"memories_ai",
     "CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN "
     "INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); "
     "INSERT INTO memory_terms (term, memories) SELECT value, 1 FROM json_each(memory_terms_of(new.content)) WHERE "
     "true "
     "ON CONFLICT (term) DO UPDATE SET memories = memories + 1; END"},
    {"memories_au",
     "CREATE TRIGGER memories_au AFTER UPDATE OF id, content ON memories "
     "WHEN old.content IS NOT new.content OR old.id IS NOT new.id BEGIN "
     "INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); "
     "INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); "
     "UPDATE memory_terms SET memories = memories - 1 WHERE term IN (SELECT value FROM "
     "json_each(memory_terms_of(old.content))); "
     "INSERT INTO memory_terms (term, memories) SELECT value, 1 FROM json_each(memory_terms_of(new.content)) WHERE "
     "true "
     "ON CONFLICT (term) DO UPDATE SET memories = memories + 1; "
     "DELETE FROM memory_terms WHERE memories <= 0 AND term IN (SELECT value FROM "
     "json_each(memory_terms_of(old.content))); END"},
    {"memories_ad",
     "CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN "
     "INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); "
     "UPDATE memory_terms SET memories = memories - 1 WHERE term IN (SELECT value FROM "
     "json_each(memory_terms_of(old.content))); "
     "DELETE FROM memory_terms WHERE memories <= 0 AND term IN (SELECT value FROM "
     "json_each(memory_terms_of(old.content))); END"},
}};

constexpr const char* kTermsTableSql =
    "CREATE TABLE memory_terms (term TEXT PRIMARY KEY, memories INTEGER NOT NULL) WITHOUT ROWID";
constexpr const char* kCountTermsSql =
    "INSERT INTO memory_terms (term, memories) SELECT t.value, count(*) FROM memories AS m, "
    "json_each(memory_terms_of(m.content)) AS t GROUP BY t.value";

// memory_terms_of(text): the distinct terms of two characters or more that
// the index holds for `text`, as a JSON array.
void memory_terms_of(sqlite3_context* result, int, sqlite3_value** values) {
    const auto* text = sqlite3_value_text(values[0]);
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    std::vector<std::string> terms;
    if (text != nullptr) {
        for (auto& token :
             text_tokens(std::string_view(reinterpret_cast<const char*>(text), bytes), TokenMode::Document)) {
            if (utf8_length(token.text) < 2) continue;
            if (std::find(terms.begin(), terms.end(), token.text) == terms.end())
                terms.push_back(std::move(token.text));
        }
    }
    const std::string json = Json(terms).dump(-1, ' ', false, Json::error_handler_t::replace);
    sqlite3_result_text64(result, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

Result<std::optional<std::string>> schema_sql(sqlite::Connection& connection, const char* type, const char* name) {
    auto statement = connection.prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2");
    if (!statement) return std::move(statement).take_error();
    statement->bind(1, type).bind(2, name);
    auto row = statement->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<std::string>();
    return statement->optional_text(0);
}

Result<void> bring_index_up_to_date(sqlite::Connection& connection) {
    auto index = schema_sql(connection, "table", "memories_fts");
    if (!index) return prefixed("建表失败: ", std::move(index).take_error(), ErrorCode::kStorage);
    auto terms = schema_sql(connection, "table", "memory_terms");
    if (!terms) return prefixed("建表失败: ", std::move(terms).take_error(), ErrorCode::kStorage);
    // The term counts are worked out anew whenever something else may have
    // written memories without keeping them: an older version (its triggers)
    // or a rebuilt index.
    bool count_terms = !*terms;
    if (!*terms) {
        if (auto done = connection.execute(kTermsTableSql); !done) {
            return prefixed("建表失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        }
    }
    if (*index != std::optional<std::string>(kIndexSql)) {
        // The old index cannot be read with the new terms: build it anew from
        // the memories table, which holds every text.
        for (const char* sql : {"DROP TABLE IF EXISTS memories_fts", kIndexSql,
                                "INSERT INTO memories_fts (memories_fts) VALUES ('rebuild')"}) {
            if (auto done = connection.execute(sql); !done) {
                return prefixed("建表失败: ", std::move(done).take_error(), ErrorCode::kStorage);
            }
        }
        count_terms = true;
    }
    for (const auto& trigger : kTriggers) {
        auto existing = schema_sql(connection, "trigger", trigger.name);
        if (!existing) return prefixed("创建FTS触发器失败: ", std::move(existing).take_error(), ErrorCode::kStorage);
        if (*existing == std::optional<std::string>(trigger.sql)) continue;
        count_terms = true;
        const std::string drop = std::string("DROP TRIGGER IF EXISTS ") + trigger.name;
        for (const char* sql : {drop.c_str(), trigger.sql}) {
            if (auto done = connection.execute(sql); !done) {
                return prefixed("创建FTS触发器失败: ", std::move(done).take_error(), ErrorCode::kStorage);
            }
        }
    }
    if (count_terms) {
        for (const char* sql : {"DELETE FROM memory_terms", kCountTermsSql}) {
            if (auto done = connection.execute(sql); !done) {
                return prefixed("建表失败: ", std::move(done).take_error(), ErrorCode::kStorage);
            }
        }
    }
    return {};
}

}  // namespace

Result<void> register_memory_index_functions(sqlite::Connection& connection) {
    if (auto registered = register_cjk_bigram_tokenizer(connection); !registered) return registered;
    if (sqlite3_create_function_v2(connection.handle(), "memory_terms_of", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, memory_terms_of,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        return make_error(connection.error_message(), ErrorCode::kStorage);
    }
    return register_recall_functions(connection);
}

Result<void> ensure_memory_index(sqlite::Connection& connection) {
    sqlite::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) {
        return prefixed("建表失败: ", std::move(begun).take_error(), ErrorCode::kStorage);
    }
    auto done = bring_index_up_to_date(connection);
    if (done) {
        if (auto committed = transaction.commit(); !committed) {
            done = prefixed("建表失败: ", std::move(committed).take_error(), ErrorCode::kStorage);
        }
    }
    return done;
}

}  // namespace koripan::learning
