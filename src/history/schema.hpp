// The schema of history.db, one batch per version. Migration N takes a
// database at version N-1 to version N; they run in order, each in its own
// transaction together with the new `PRAGMA user_version`.
#pragma once

#include <span>

namespace koripan::history {

struct Migration {
    int version;
    const char* sql;
};

// Version 1: conversations and messages, with trigram full-text indexes over
// titles and message texts kept in step by triggers.
inline constexpr const char* kSchemaV1 = R"sql(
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
CREATE VIRTUAL TABLE conversations_fts USING fts5(
    title, content = 'conversations', content_rowid = 'pk', tokenize = 'trigram');
CREATE VIRTUAL TABLE messages_fts USING fts5(
    content, content = 'messages', content_rowid = 'pk', tokenize = 'trigram');
CREATE TRIGGER conversations_ai AFTER INSERT ON conversations BEGIN
    INSERT INTO conversations_fts (rowid, title) VALUES (new.pk, new.title);
END;
CREATE TRIGGER conversations_ad AFTER DELETE ON conversations BEGIN
    INSERT INTO conversations_fts (conversations_fts, rowid, title) VALUES ('delete', old.pk, old.title);
END;
CREATE TRIGGER conversations_au AFTER UPDATE OF title ON conversations WHEN old.title IS NOT new.title BEGIN
    INSERT INTO conversations_fts (conversations_fts, rowid, title) VALUES ('delete', old.pk, old.title);
    INSERT INTO conversations_fts (rowid, title) VALUES (new.pk, new.title);
END;
CREATE TRIGGER messages_ai AFTER INSERT ON messages BEGIN
    INSERT INTO messages_fts (rowid, content) VALUES (new.pk, new.content);
END;
CREATE TRIGGER messages_ad AFTER DELETE ON messages BEGIN
    INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.pk, old.content);
END;
CREATE TRIGGER messages_au AFTER UPDATE OF content ON messages WHEN old.content IS NOT new.content BEGIN
    INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.pk, old.content);
    INSERT INTO messages_fts (rowid, content) VALUES (new.pk, new.content);
END;
)sql";

// Version 2: indexes of character bigrams (the `cjk_bigram` tokenizer) over the
// same texts, for searches of two Chinese characters, which the trigram
// indexes cannot answer. Only single bigrams are looked up in them, so they
// keep neither positions nor single characters.
inline constexpr const char* kSchemaV2 = R"sql(
CREATE VIRTUAL TABLE conversations_bigram USING fts5(
    title, content = 'conversations', content_rowid = 'pk', tokenize = 'cjk_bigram pairs', detail = 'none');
CREATE VIRTUAL TABLE messages_bigram USING fts5(
    content, content = 'messages', content_rowid = 'pk', tokenize = 'cjk_bigram pairs', detail = 'none');
CREATE TRIGGER conversations_bigram_ai AFTER INSERT ON conversations BEGIN
    INSERT INTO conversations_bigram (rowid, title) VALUES (new.pk, new.title);
END;
CREATE TRIGGER conversations_bigram_ad AFTER DELETE ON conversations BEGIN
    INSERT INTO conversations_bigram (conversations_bigram, rowid, title) VALUES ('delete', old.pk, old.title);
END;
CREATE TRIGGER conversations_bigram_au AFTER UPDATE OF title ON conversations WHEN old.title IS NOT new.title BEGIN
    INSERT INTO conversations_bigram (conversations_bigram, rowid, title) VALUES ('delete', old.pk, old.title);
    INSERT INTO conversations_bigram (rowid, title) VALUES (new.pk, new.title);
END;
CREATE TRIGGER messages_bigram_ai AFTER INSERT ON messages BEGIN
    INSERT INTO messages_bigram (rowid, content) VALUES (new.pk, new.content);
END;
CREATE TRIGGER messages_bigram_ad AFTER DELETE ON messages BEGIN
    INSERT INTO messages_bigram (messages_bigram, rowid, content) VALUES ('delete', old.pk, old.content);
END;
CREATE TRIGGER messages_bigram_au AFTER UPDATE OF content ON messages WHEN old.content IS NOT new.content BEGIN
    INSERT INTO messages_bigram (messages_bigram, rowid, content) VALUES ('delete', old.pk, old.content);
    INSERT INTO messages_bigram (rowid, content) VALUES (new.pk, new.content);
END;
INSERT INTO conversations_bigram (conversations_bigram) VALUES ('rebuild');
INSERT INTO messages_bigram (messages_bigram) VALUES ('rebuild');
)sql";

inline constexpr Migration kMigrations[] = {{1, kSchemaV1}, {2, kSchemaV2}};

}  // namespace koripan::history
