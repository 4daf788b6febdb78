#include "history/schema.hpp"

namespace koripan::history {

namespace {

// The tables of version 1; its trigram indexes come from text_indexes below.
constexpr const char* kTablesV1 = R"sql(
CREATE TABLE conversations (
    pk INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    owner TEXT NOT NULL,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    expert TEXT,
    skill TEXT,
    -- The id a conversation had in the file it was imported from, when that id
    -- belonged to another account; a second import of the file finds it again.
    origin_id TEXT,
    extra TEXT
);
CREATE INDEX conversations_by_owner ON conversations (owner, updated_at DESC, pk DESC);
CREATE INDEX conversations_by_origin ON conversations (owner, origin_id) WHERE origin_id IS NOT NULL;
CREATE TABLE messages (
    pk INTEGER PRIMARY KEY,
    conversation_pk INTEGER NOT NULL REFERENCES conversations (pk) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
    content TEXT NOT NULL,
    reasoning TEXT,
    thinking_steps TEXT,
    skill TEXT,
    model TEXT,
    tokens_used INTEGER,
    rating TEXT CHECK (rating IN ('positive', 'negative')),
    time TEXT NOT NULL,
    extra TEXT,
    UNIQUE (conversation_pk, position)
);
)sql";

// The texts every full-text index covers.
struct IndexedText {
    const char* table;
    const char* column;
};
constexpr IndexedText kIndexedTexts[] = {{"conversations", "title"}, {"messages", "content"}};

// One kind of full-text index: `<table><index_suffix>` over each indexed text,
// kept in step by the triggers `<table><trigger_suffix>_ai`, `_ad` and `_au`.
struct TextIndexKind {
    const char* index_suffix;
    const char* trigger_suffix;
    const char* options;  // after content_rowid in the fts5 arguments
};
constexpr TextIndexKind kTrigramIndexes{"_fts", "", "tokenize = 'trigram'"};
constexpr TextIndexKind kBigramIndexes{"_bigram", "_bigram", "tokenize = 'cjk_bigram pairs', detail = 'none'"};

std::string index_name(const IndexedText& text, const TextIndexKind& kind) {
    return std::string(text.table) + kind.index_suffix;
}

std::string text_indexes(const TextIndexKind& kind) {
    std::string sql;
    for (const auto& text : kIndexedTexts) {
        sql += "CREATE VIRTUAL TABLE " + index_name(text, kind) + " USING fts5(\n    " + text.column + ", content = '" +
               text.table + "', content_rowid = 'pk', " + kind.options + ");\n";
    }
    for (const auto& text : kIndexedTexts) {
        const std::string index = index_name(text, kind);
        const std::string trigger = std::string(text.table) + kind.trigger_suffix;
        const std::string column = text.column;
        const std::string insert_new =
            "    INSERT INTO " + index + " (rowid, " + column + ") VALUES (new.pk, new." + column + ");\n";
        const std::string delete_old = "    INSERT INTO " + index + " (" + index + ", rowid, " + column +
                                       ") VALUES ('delete', old.pk, old." + column + ");\n";
        sql += "CREATE TRIGGER " + trigger + "_ai AFTER INSERT ON " + text.table + " BEGIN\n" + insert_new + "END;\n";
        sql += "CREATE TRIGGER " + trigger + "_ad AFTER DELETE ON " + text.table + " BEGIN\n" + delete_old + "END;\n";
        sql += "CREATE TRIGGER " + trigger + "_au AFTER UPDATE OF " + column + " ON " + text.table + " WHEN old." +
               column + " IS NOT new." + column + " BEGIN\n" + delete_old + insert_new + "END;\n";
    }
    return sql;
}

// Fills indexes added to a database that already holds texts.
std::string rebuilt(const TextIndexKind& kind) {
    std::string sql;
    for (const auto& text : kIndexedTexts) {
        const std::string index = index_name(text, kind);
        sql += "INSERT INTO " + index + " (" + index + ") VALUES ('rebuild');\n";
    }
    return sql;
}

// The owner's store profile and the files attached to questions. An
// attachment belongs to its owner from the start and to a conversation once a
// saved message names it; it goes with that conversation.
constexpr const char* kOwnerDataV3 = R"sql(
CREATE TABLE store_profiles (
    owner TEXT PRIMARY KEY,
    profile TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE attachments (
    pk INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    owner TEXT NOT NULL,
    conversation_pk INTEGER REFERENCES conversations (pk) ON DELETE CASCADE,
    file_name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('image', 'table', 'document')),
    media_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    summary TEXT NOT NULL,
    text TEXT NOT NULL,
    data BLOB NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX attachments_by_conversation ON attachments (conversation_pk);
CREATE INDEX attachments_unsent ON attachments (created_at) WHERE conversation_pk IS NULL;
)sql";

}  // namespace

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> all{
        {1, kTablesV1 + text_indexes(kTrigramIndexes)},
        {2, "\n" + text_indexes(kBigramIndexes) + rebuilt(kBigramIndexes)},
        {3, kOwnerDataV3},
    };
    return all;
}

}  // namespace koripan::history
