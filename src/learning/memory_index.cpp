#include "learning/memory_index.hpp"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cjk_bigram.hpp"
#include "common/error_text.hpp"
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
// counter, raised by every search, leaves the index alone.
constexpr std::array<TriggerDefinition, 3> kTriggers = {{
    {"memories_ai",
     "CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN "
     "INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END"},
    {"memories_au",
     "CREATE TRIGGER memories_au AFTER UPDATE OF id, content ON memories "
     "WHEN old.content IS NOT new.content OR old.id IS NOT new.id BEGIN "
     "INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); "
     "INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END"},
    {"memories_ad",
     "CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN "
     "INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); END"},
}};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
    ++*static_cast<sqlite3_int64*>(rows);
    return SQLITE_OK;
}

// The rarity of each phrase of the query (see term_rarity), worked out once
// per query and kept with it, as bm25 does.
const std::vector<double>* phrase_rarities(const Fts5ExtensionApi* api, Fts5Context* fts, int* rc) {
    if (auto* kept = static_cast<const std::vector<double>*>(api->xGetAuxdata(fts, 0))) return kept;
    sqlite3_int64 memories = 0;
    if ((*rc = api->xRowCount(fts, &memories)) != SQLITE_OK) return nullptr;
    auto rarities = std::make_unique<std::vector<double>>();
    for (int i = 0; i < api->xPhraseCount(fts); ++i) {
        sqlite3_int64 holding = 0;
        if ((*rc = api->xQueryPhrase(fts, i, &holding, count_row)) != SQLITE_OK) return nullptr;
        rarities->push_back(term_rarity(memories, holding));
    }
    const auto* kept = rarities.get();
    *rc = api->xSetAuxdata(fts, rarities.release(), [](void* data) { delete static_cast<std::vector<double>*>(data); });
    return *rc == SQLITE_OK ? kept : nullptr;
}

void shared_rarity(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**) {
    int rc = SQLITE_OK;
    const auto* rarities = phrase_rarities(api, fts, &rc);
    if (!rarities) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    double sum = 0;
    for (int i = 0; i < static_cast<int>(rarities->size()); ++i) {
        Fts5PhraseIter iterator;
        int column = -1;
        int offset = -1;
        if (api->xPhraseFirst(fts, i, &iterator, &column, &offset) == SQLITE_OK && column >= 0) sum += (*rarities)[i];
    }
    sqlite3_result_double(result, sum);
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
    if (*index != std::optional<std::string>(kIndexSql)) {
        // The old index cannot be read with the new terms: build it anew from
        // the memories table, which holds every text.
        for (const char* sql : {"DROP TABLE IF EXISTS memories_fts", kIndexSql,
                                "INSERT INTO memories_fts (memories_fts) VALUES ('rebuild')"}) {
            if (auto done = connection.execute(sql); !done) {
                return prefixed("建表失败: ", std::move(done).take_error(), ErrorCode::kStorage);
            }
        }
    }
    for (const auto& trigger : kTriggers) {
        auto existing = schema_sql(connection, "trigger", trigger.name);
        if (!existing) return prefixed("创建FTS触发器失败: ", std::move(existing).take_error(), ErrorCode::kStorage);
        if (*existing == std::optional<std::string>(trigger.sql)) continue;
        const std::string drop = std::string("DROP TRIGGER IF EXISTS ") + trigger.name;
        for (const char* sql : {drop.c_str(), trigger.sql}) {
            if (auto done = connection.execute(sql); !done) {
                return prefixed("创建FTS触发器失败: ", std::move(done).take_error(), ErrorCode::kStorage);
            }
        }
    }
    return {};
}

}  // namespace

Result<void> register_memory_index_functions(sqlite::Connection& connection) {
    if (auto registered = register_cjk_bigram_tokenizer(connection); !registered) return registered;
    auto api = sqlite::fts5_of(connection);
    if (!api) return std::move(api).take_error();
    if ((*api)->xCreateFunction(*api, "shared_rarity", nullptr, shared_rarity, nullptr) != SQLITE_OK) {
        return make_error(connection.error_message(), ErrorCode::kStorage);
    }
    return {};
}

Result<void> ensure_memory_index(sqlite::Connection& connection) {
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
        return prefixed("建表失败: ", std::move(begun).take_error(), ErrorCode::kStorage);
    }
    auto done = bring_index_up_to_date(connection);
    if (done) {
        if (auto committed = connection.execute("COMMIT"); !committed) {
            done = prefixed("建表失败: ", std::move(committed).take_error(), ErrorCode::kStorage);
        }
    }
    if (!done) (void)connection.execute("ROLLBACK");
    return done;
}

}  // namespace koripan::learning
