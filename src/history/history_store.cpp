#include "history/history_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/cjk_bigram.hpp"
#include "common/error_text.hpp"
#include "common/json_parse.hpp"
#include "common/pasted_text.hpp"
#include "common/utf8.hpp"
#include "history/owner_rows.hpp"
#include "history/schema.hpp"

namespace koripan::history {

namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

constexpr std::int64_t kMaxPageSize = 200;

// What a database file holds before anything is written to it.
struct Probe {
    int version = 0;
    bool has_tables = false;
};

// Reads the schema version without writing: read-only, no journal change.
Result<Probe> probe(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    Probe found;
    std::string problem;
    sqlite3_stmt* statement = nullptr;
    if (code == SQLITE_OK) {
        code = sqlite3_prepare_v2(db,
                                  "SELECT (SELECT user_version FROM pragma_user_version), "
                                  "(SELECT count(*) FROM sqlite_master)",
                                  -1, &statement, nullptr);
    }
    if (code == SQLITE_OK) code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
        found.version = sqlite3_column_int(statement, 0);
        found.has_tables = sqlite3_column_int64(statement, 1) > 0;
    } else {
        problem = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!problem.empty()) return make_error(std::move(problem));
    return found;
}

std::string errno_text() { return std::strerror(errno); }

std::optional<std::string> extra_text(const Json& extra) {
    if (!extra.is_object() || extra.empty()) return std::nullopt;
    return extra.dump();
}

Json extra_json(const std::optional<std::string>& text) {
    if (!text) return Json::object();
    auto parsed = parse_json(*text);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

std::optional<std::int64_t> optional_int64(const Statement& row, int column) {
    if (row.is_null(column)) return std::nullopt;
    return row.int64(column);
}

std::string new_conversation_id(std::int64_t now) { return random_record_id("task_" + std::to_string(now) + "_", 6); }

// `%`, `_` and the escape itself stand for themselves in a LIKE pattern.
std::string like_pattern(const std::string& query) {
    std::string pattern = "%";
    for (const char c : query) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// The whole query as one phrase of the index's terms, quotes doubled so that
// nothing in it is read as query syntax.
std::string fts_phrase(const std::string& query) {
    std::string phrase = "\"";
    for (const char c : query) {
        if (c == '"') phrase += '"';
        phrase += c;
    }
    return phrase + "\"";
}

constexpr const char* kMessageCountSql = "(SELECT count(*) FROM messages m WHERE m.conversation_pk = c.pk)";

const std::string kListSql = std::string("SELECT c.id, c.title, c.created_at, c.updated_at, ") + kMessageCountSql +
                             " FROM conversations c WHERE c.owner = ?1 "
                             "ORDER BY c.updated_at DESC, c.pk DESC LIMIT ?2 OFFSET ?3";
constexpr const char* kCountSql = "SELECT count(*) FROM conversations WHERE owner = ?1";
const std::string kSummarySql = std::string("SELECT c.id, c.title, c.created_at, c.updated_at, ") + kMessageCountSql +
                                " FROM conversations c WHERE c.pk = ?1";

// A search matches what LIKE '%query%' (wildcards escaped) matches, in a title
// or in a message. The indexes only find the candidates quickly: a word that
// occurs rarely is looked up there, and its candidates checked and sorted; a
// word the index finds too often for that is searched by walking the
// conversations newest first, which fills a page after a few of them.
enum class SearchIndex { Trigram, Bigram, None };

// Three or more characters: the trigram indexes; two Chinese (or other CJK)
// characters: the bigram indexes; other short words: none (a single character
// is frequent enough that the walk fills a page quickly).
SearchIndex index_for(const std::string& query) {
    const std::size_t characters = utf8_length(query);
    if (characters >= 3) return SearchIndex::Trigram;
    if (characters < 2) return SearchIndex::None;
    for (std::size_t i = 0; i < query.size();) {
        const auto [c, length] = decode_code_point(query, i);
        if (!is_cjk(c)) return SearchIndex::None;
        i += length;
    }
    return SearchIndex::Bigram;
}

// The index rows of a query, counted up to a cap (?1 the index query, ?2 the
// cap): a rare word is looked up through the index, a frequent one walked.
std::string index_count_sql(const char* index) {
    return std::string("SELECT count(*) FROM (SELECT rowid FROM ") + index + " WHERE " + index + " MATCH ?1 LIMIT ?2)";
}

// The owner's matching conversations newest first, each with its first
// matching message (NULL for a title-only match). ?1 owner, ?2 the index
// query, ?3 the LIKE pattern, ?4 whether the index's terms must be checked
// against the text (when the query holds letters the index folds otherwise).
std::string indexed_hits_sql(const char* messages_index, const char* titles_index) {
    const std::string m = messages_index;
    const std::string t = titles_index;
    return "WITH message_hits AS ("
           " SELECT m.conversation_pk AS cpk, MIN(m.position) AS position FROM " +
           m + " JOIN messages m ON m.pk = " + m + ".rowid WHERE " + m +
           " MATCH ?2 AND (?4 = 0 OR m.content LIKE ?3 ESCAPE '\\') GROUP BY m.conversation_pk"
           "), title_hits AS ("
           " SELECT c.pk AS cpk, NULL AS position FROM " +
           t + " JOIN conversations c ON c.pk = " + t + ".rowid WHERE " + t +
           " MATCH ?2 AND (?4 = 0 OR c.title LIKE ?3 ESCAPE '\\')"
           "), hits AS ("
           " SELECT cpk, MIN(position) AS position FROM"
           " (SELECT * FROM message_hits UNION ALL SELECT * FROM title_hits) GROUP BY cpk"
           ") SELECT c.pk, h.position FROM hits h JOIN conversations c ON c.pk = h.cpk WHERE c.owner = ?1"
           " ORDER BY c.updated_at DESC, c.pk DESC";
}

struct IndexQueries {
    std::string count_messages;
    std::string count_titles;
    std::string hits;
};

const IndexQueries kTrigramQueries{index_count_sql("messages_fts"), index_count_sql("conversations_fts"),
                                   indexed_hits_sql("messages_fts", "conversations_fts")};
const IndexQueries kBigramQueries{index_count_sql("messages_bigram"), index_count_sql("conversations_bigram"),
                                  indexed_hits_sql("messages_bigram", "conversations_bigram")};

// Whether a text found through the index may still not hold the query as LIKE
// reads it: CJK characters, digits, signs and ASCII letters are matched alike
// by both; other letters are case-folded by the trigram index, not by LIKE.
bool index_needs_checking(const std::string& query) {
    for (std::size_t i = 0; i < query.size();) {
        const auto [c, length] = decode_code_point(query, i);
        if (c >= 0x80 && !is_cjk(c)) return true;
        i += length;
    }
    return false;
}

// The walk: the owner's conversations newest first, whether the title holds
// the query, and the first message that does.
constexpr const char* kWalkSql =
    "SELECT pk, title LIKE ?2 ESCAPE '\\' FROM conversations WHERE owner = ?1 ORDER BY updated_at DESC, pk DESC";
constexpr const char* kFirstMatchingMessageSql =
    "SELECT position FROM messages WHERE conversation_pk = ?1 AND content LIKE ?2 ESCAPE '\\' "
    "ORDER BY position LIMIT 1";

constexpr const char* kHoldsWordSql =
    "SELECT EXISTS (SELECT 1 FROM conversations WHERE pk = ?1 AND title LIKE ?2 ESCAPE '\\') OR "
    "EXISTS (SELECT 1 FROM messages WHERE conversation_pk = ?1 AND content LIKE ?2 ESCAPE '\\')";

constexpr const char* kMessageAtSql = "SELECT content FROM messages WHERE conversation_pk = ?1 AND position = ?2";

constexpr const char* kFindSql = "SELECT pk, owner, updated_at FROM conversations WHERE id = ?1";
constexpr const char* kFindOriginSql = "SELECT pk, updated_at FROM conversations WHERE owner = ?1 AND origin_id = ?2";
constexpr const char* kInsertConversationSql =
    "INSERT INTO conversations (id, owner, title, created_at, updated_at, expert, skill, origin_id, extra) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kUpdateConversationSql =
    "UPDATE conversations SET title = ?2, created_at = ?3, updated_at = ?4, expert = ?5, skill = ?6, extra = ?7 "
    "WHERE pk = ?1";
// Rows whose values did not change are left alone, so a save while an answer
// streams rewrites (and re-indexes) only the growing answer.
constexpr const char* kUpsertMessageSql = R"sql(
INSERT INTO messages (conversation_pk, position, id, role, content, reasoning, thinking_steps, skill, model,
                      tokens_used, rating, time, extra)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT (conversation_pk, position) DO UPDATE SET
    id = excluded.id, role = excluded.role, content = excluded.content, reasoning = excluded.reasoning,
    thinking_steps = excluded.thinking_steps, skill = excluded.skill, model = excluded.model,
    tokens_used = excluded.tokens_used, rating = excluded.rating, time = excluded.time, extra = excluded.extra
WHERE messages.id IS NOT excluded.id OR messages.role IS NOT excluded.role
   OR messages.content IS NOT excluded.content OR messages.reasoning IS NOT excluded.reasoning
   OR messages.thinking_steps IS NOT excluded.thinking_steps OR messages.skill IS NOT excluded.skill
   OR messages.model IS NOT excluded.model OR messages.tokens_used IS NOT excluded.tokens_used
   OR messages.rating IS NOT excluded.rating OR messages.time IS NOT excluded.time
   OR messages.extra IS NOT excluded.extra
)sql";
constexpr const char* kTrimMessagesSql = "DELETE FROM messages WHERE conversation_pk = ?1 AND position >= ?2";

constexpr const char* kConversationSql =
    "SELECT pk, id, title, created_at, updated_at, expert, skill, extra FROM conversations WHERE owner = ?1 AND id = "
    "?2";
constexpr const char* kOwnedPksSql = "SELECT id FROM conversations WHERE owner = ?1 ORDER BY updated_at DESC, pk DESC";
constexpr const char* kMessagesSql =
    "SELECT id, role, content, time, reasoning, thinking_steps, skill, model, tokens_used, rating, extra "
    "FROM messages WHERE conversation_pk = ?1 ORDER BY position";
constexpr const char* kDeleteSql = "DELETE FROM conversations WHERE owner = ?1 AND id = ?2";
constexpr const char* kRenameSql = "UPDATE conversations SET title = ?3, updated_at = ?4 WHERE owner = ?1 AND id = ?2";

Result<void> write_messages(Connection& db, std::int64_t pk, const std::vector<StoredMessage>& messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        auto statement = db.prepare(kUpsertMessageSql);
        if (!statement) return std::move(statement).take_error();
        statement->bind(1, pk).bind(2, static_cast<std::int64_t>(i)).bind(3, m.id).bind(4, m.role).bind(5, m.content);
        statement->bind(6, m.reasoning).bind(7, m.thinking_steps).bind(8, m.skill).bind(9, m.model);
        if (m.tokens_used) {
            statement->bind(10, *m.tokens_used);
        } else {
            statement->bind_null(10);
        }
        statement->bind(11, m.rating).bind(12, m.time).bind(13, extra_text(m.extra));
        if (auto done = statement->run(); !done) return done;
    }
    auto trim = db.prepare(kTrimMessagesSql);
    if (!trim) return std::move(trim).take_error();
    return trim->bind(1, pk).bind(2, static_cast<std::int64_t>(messages.size())).run();
}

// Writes the conversation's row (new when `pk` is empty) and its messages.
Result<void> write_conversation(Connection& db, std::optional<std::int64_t> pk, const std::string& owner,
                                const StoredConversation& conversation, const std::string& updated_at,
                                const std::optional<std::string>& origin_id) {
    if (pk) {
        auto update = db.prepare(kUpdateConversationSql);
        if (!update) return std::move(update).take_error();
        update->bind(1, *pk).bind(2, conversation.title).bind(3, conversation.created_at).bind(4, updated_at);
        update->bind(5, conversation.expert).bind(6, conversation.skill).bind(7, extra_text(conversation.extra));
        if (auto done = update->run(); !done) return done;
    } else {
        auto insert = db.prepare(kInsertConversationSql);
        if (!insert) return std::move(insert).take_error();
        insert->bind(1, conversation.id).bind(2, owner).bind(3, conversation.title).bind(4, conversation.created_at);
        insert->bind(5, updated_at).bind(6, conversation.expert).bind(7, conversation.skill).bind(8, origin_id);
        insert->bind(9, extra_text(conversation.extra));
        if (auto done = insert->run(); !done) return done;
        pk = db.last_insert_rowid();
    }
    if (auto written = write_messages(db, *pk, conversation.messages); !written) return written;
    return write_attachments_of(db, owner, *pk, conversation);
}

Result<std::optional<StoredConversation>> read_conversation(Connection& db, const std::string& owner,
                                                            const std::string& id) {
    std::int64_t pk = 0;
    StoredConversation conversation;
    {
        auto row = db.prepare(kConversationSql);
        if (!row) return std::move(row).take_error();
        row->bind(1, owner).bind(2, id);
        auto found = row->step();
        if (!found) return std::move(found).take_error();
        if (!*found) return std::optional<StoredConversation>();
        pk = row->int64(0);
        conversation.id = row->text(1);
        conversation.title = row->text(2);
        conversation.created_at = row->text(3);
        conversation.updated_at = row->text(4);
        conversation.expert = row->optional_text(5);
        conversation.skill = row->optional_text(6);
        conversation.extra = extra_json(row->optional_text(7));
    }
    auto rows = db.prepare(kMessagesSql);
    if (!rows) return std::move(rows).take_error();
    rows->bind(1, pk);
    for (;;) {
        auto more = rows->step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        StoredMessage message;
        message.id = rows->text(0);
        message.role = rows->text(1);
        message.content = rows->text(2);
        message.time = rows->text(3);
        message.reasoning = rows->optional_text(4);
        message.thinking_steps = rows->optional_text(5);
        message.skill = rows->optional_text(6);
        message.model = rows->optional_text(7);
        message.tokens_used = optional_int64(*rows, 8);
        message.rating = rows->optional_text(9);
        message.extra = extra_json(rows->optional_text(10));
        conversation.messages.push_back(std::move(message));
    }
    return std::optional<StoredConversation>(std::move(conversation));
}

// The exported form's attachments, bytes included.
Result<void> read_attachments(Connection& db, const std::string& owner, StoredConversation& conversation) {
    auto pk = db.prepare(kConversationSql);
    if (!pk) return std::move(pk).take_error();
    auto found = pk->bind(1, owner).bind(2, conversation.id).step();
    if (!found) return std::move(found).take_error();
    if (!*found) return {};
    auto attachments = attachments_of(db, pk->int64(0));
    if (!attachments) return std::move(attachments).take_error();
    conversation.attachments = std::move(*attachments);
    return {};
}

ConversationSummary summary_of(const Statement& row) {
    return ConversationSummary{row.text(0), row.text(1), row.text(2), row.text(3), row.int64(4), {}};
}

Result<std::int64_t> owned_count(Connection& db, const std::string& owner) {
    auto statement = db.prepare(kCountSql);
    if (!statement) return std::move(statement).take_error();
    return statement->bind(1, owner).single_int64();
}

// A conversation that matches, with the first message that does (none when
// only its title does).
struct Match {
    std::int64_t pk = 0;
    std::optional<std::int64_t> position;
};

struct Matches {
    std::vector<Match> newest_first;  // every match, or (walked) the first ones
    std::int64_t total = 0;
    bool total_exact = true;
};

// Every match through the index, or nullopt when the index holds more than
// `max_hits` rows for the query (then the walk is quicker).
Result<std::optional<Matches>> indexed_matches(Connection& db, SearchIndex index, const std::string& owner,
                                               const std::string& query, std::int64_t max_hits) {
    const IndexQueries& sql = index == SearchIndex::Trigram ? kTrigramQueries : kBigramQueries;
    const std::string phrase = fts_phrase(query);
    std::int64_t rows = 0;
    for (const std::string* count_sql : {&sql.count_messages, &sql.count_titles}) {
        auto count = db.prepare(*count_sql);
        if (!count) return std::move(count).take_error();
        auto counted = count->bind(1, phrase).bind(2, max_hits + 1).single_int64();
        if (!counted) return std::move(counted).take_error();
        rows += *counted;
        if (rows > max_hits) return std::optional<Matches>();
    }
    auto hits = db.prepare(sql.hits);
    if (!hits) return std::move(hits).take_error();
    hits->bind(1, owner).bind(2, phrase).bind(3, like_pattern(query));
    hits->bind(4, static_cast<std::int64_t>(index_needs_checking(query) ? 1 : 0));
    Matches matches;
    for (;;) {
        auto more = hits->step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        matches.newest_first.push_back(Match{hits->int64(0), optional_int64(*hits, 1)});
    }
    matches.total = static_cast<std::int64_t>(matches.newest_first.size());
    return std::optional<Matches>(std::move(matches));
}

// Whether a conversation holds each of the words after the first (in its
// title or in any message): several words find the conversations with all.
Result<bool> holds_every_word(Connection& db, std::int64_t pk, const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        auto check = db.prepare(kHoldsWordSql);
        if (!check) return std::move(check).take_error();
        auto held = check->bind(1, pk).bind(2, like_pattern(words[i])).single_int64();
        if (!held) return std::move(held).take_error();
        if (*held == 0) return false;
    }
    return true;
}

// Walks the owner's conversations newest first until one match more than
// `wanted` is found. When it stops early the total is estimated from the share
// of walked conversations that matched (at least the matches found, at most
// every conversation), and marked as an estimate.
Result<Matches> walked_matches(Connection& db, const std::string& owner, const std::vector<std::string>& words,
                               std::int64_t wanted) {
    auto owned = owned_count(db, owner);
    if (!owned) return std::move(owned).take_error();
    const std::string pattern = like_pattern(words.front());
    Matches matches;
    std::int64_t walked = 0;
    auto rows = db.prepare(kWalkSql);
    if (!rows) return std::move(rows).take_error();
    rows->bind(1, owner).bind(2, pattern);
    while (static_cast<std::int64_t>(matches.newest_first.size()) <= wanted) {
        auto more = rows->step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        ++walked;
        const std::int64_t pk = rows->int64(0);
        const bool title_matches = rows->int64(1) != 0;
        auto probe = db.prepare(kFirstMatchingMessageSql);
        if (!probe) return std::move(probe).take_error();
        auto hit = probe->bind(1, pk).bind(2, pattern).step();
        if (!hit) return std::move(hit).take_error();
        if (!*hit && !title_matches) continue;
        auto others = holds_every_word(db, pk, words);
        if (!others) return std::move(others).take_error();
        if (!*others) continue;
        matches.newest_first.push_back(Match{pk, *hit ? std::optional<std::int64_t>(probe->int64(0)) : std::nullopt});
    }
    const auto found = static_cast<std::int64_t>(matches.newest_first.size());
    matches.total = found;
    if (found > wanted && walked < *owned) {
        const double share = static_cast<double>(found) / static_cast<double>(walked);
        matches.total = std::clamp<std::int64_t>(std::llround(share * static_cast<double>(*owned)), found, *owned);
        matches.total_exact = false;
    }
    return matches;
}

void make_private(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const auto path = file.string() + suffix;
        if (::access(path.c_str(), F_OK) == 0) ::chmod(path.c_str(), 0600);
    }
}

}  // namespace

HistoryStore::HistoryStore(sqlite::Connection connection, std::unique_ptr<sqlite::WalCheckpointer> checkpointer,
                           Clock clock)
    : checkpointer_(std::move(checkpointer)), connection_(std::move(connection)), clock_(std::move(clock)) {}

Result<std::shared_ptr<HistoryStore>> HistoryStore::open(const std::filesystem::path& file, Clock clock) {
    const auto disabled = [](const std::string& why) {
        return make_error("对话历史已停用：" + why, ErrorCode::kStorage);
    };
    std::error_code ec;
    const auto folder = file.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return disabled("无法创建文件夹 " + folder.string() + ": " + ec.message());
        ::chmod(folder.c_str(), 0700);
    }
    const bool existed = std::filesystem::exists(file, ec);
    Probe found;
    const std::string read_only =
        file.string() + " 是只读文件，新的对话无法保存。文件未做任何改动；请让当前用户可以写入它后重启膳策。";
    // A file this user may not write: even reading it in WAL mode needs a
    // write, so say what is wrong before trying.
    if (existed && ::access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) return disabled(read_only);
    if (existed) {
        auto probed = probe(file);
        if (!probed) {
            return disabled("无法读取 " + file.string() + "（" + probed.error() +
                            "）。文件未做任何改动；请把它移到别处后重启，膳策会新建一个空的历史记录。");
        }
        found = *probed;
        if (found.version > kSchemaVersion) {
            return disabled(file.string() + " 由较新版本的膳策写入（数据版本 " + std::to_string(found.version) +
                            "，本程序支持到 " + std::to_string(kSchemaVersion) +
                            "）。文件未做任何改动；请升级膳策后再打开。");
        }
    } else {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return disabled("无法创建 " + file.string() + ": " + errno_text());
        if (fd >= 0) ::close(fd);
    }

    auto connection = Connection::open(file);
    if (!connection) return disabled("打开 " + file.string() + " 失败: " + connection.error());
    Connection& db = *connection;
    // SQLite opens a file it may not write read-only without a word; every
    // save would then fail.
    if (sqlite3_db_readonly(db.handle(), "main") == 1) return disabled(read_only);
    (void)db.execute("PRAGMA foreign_keys = ON");
    if (auto registered = register_cjk_bigram_tokenizer(db); !registered) {
        return disabled("打开 " + file.string() + " 失败: " + registered.error());
    }
    make_private(file);

    if (found.version < kSchemaVersion && (found.version > 0 || found.has_tables)) {
        const auto backup = file.string() + ".bak-" + std::to_string(found.version);
        if (!std::filesystem::exists(backup, ec)) {
            // A consistent copy, whatever the write-ahead log still holds.
            auto copy = db.prepare("VACUUM INTO ?1");
            if (!copy) return disabled("备份 " + file.string() + " 失败: " + copy.error());
            if (auto done = copy->bind(1, backup).run(); !done) {
                return disabled("备份 " + file.string() + " 失败: " + done.error());
            }
            ::chmod(backup.c_str(), 0600);
        }
    }
    for (const auto& migration : migrations()) {
        if (migration.version <= found.version) continue;
        Transaction transaction(db);
        auto done = transaction.begin();
        if (done) done = db.execute(migration.sql.c_str());
        if (done) done = db.execute(("PRAGMA user_version = " + std::to_string(migration.version)).c_str());
        if (done) done = transaction.commit();
        if (!done) {
            return disabled("升级 " + file.string() + " 到数据版本 " + std::to_string(migration.version) +
                            " 失败: " + done.error());
        }
    }
    // Checkpoints out of the request path; without a second connection SQLite's
    // own stay on and run inside a save now and then.
    std::unique_ptr<sqlite::WalCheckpointer> checkpointer;
    if (auto mode = db.prepare("PRAGMA journal_mode"); mode && mode->step().ok() && mode->text(0) == "wal") {
        if (auto started = sqlite::WalCheckpointer::start(file)) {
            checkpointer = std::move(*started);
            checkpointer->attach(db);
        }
    }
    constexpr std::int64_t kUnsentAttachmentLifeMs = 2 * 24 * 3600 * 1000;
    (void)prune_unsent_attachments(db, format_iso_time(clock() - kUnsentAttachmentLifeMs));
    return std::make_shared<HistoryStore>(std::move(*connection), std::move(checkpointer), std::move(clock));
}

Result<ConversationPage> HistoryStore::list(const std::string& owner, const std::optional<std::string>& query,
                                            std::int64_t limit, std::int64_t offset) {
    limit = std::clamp<std::int64_t>(limit, 1, kMaxPageSize);
    offset = std::max<std::int64_t>(offset, 0);
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    ConversationPage page;

    if (!query || query->empty()) {
        auto total = owned_count(db, owner);
        if (!total) return std::move(total).take_error();
        page.total = *total;
        auto rows = db.prepare(kListSql);
        if (!rows) return std::move(rows).take_error();
        rows->bind(1, owner).bind(2, limit).bind(3, offset);
        for (;;) {
            auto more = rows->step();
            if (!more) return std::move(more).take_error();
            if (!*more) break;
            page.items.push_back(summary_of(*rows));
        }
        return page;
    }

    // SQLite's LIKE stops reading a pattern at NUL, so "%\0…%" would match
    // everything; no text the page saves can be found with one anyway.
    if (query->find('\0') != std::string::npos) return page;

    // Words separated by spaces must all occur; the longest one is looked up
    // first (the rarest, and the one an index knows).
    std::vector<std::string> words = search_words(*query);
    if (words.empty()) words.push_back(*query);
    std::stable_sort(words.begin(), words.end(),
                     [](const std::string& a, const std::string& b) { return utf8_length(a) > utf8_length(b); });
    const std::string& lead = words.front();
    std::optional<Matches> matches;
    if (const auto index = index_for(lead); index != SearchIndex::None) {
        auto indexed = indexed_matches(db, index, owner, lead, max_index_hits_.load());
        if (!indexed) return std::move(indexed).take_error();
        if (*indexed && words.size() > 1) {
            std::vector<Match> kept;
            for (const Match& match : (*indexed)->newest_first) {
                auto holds = holds_every_word(db, match.pk, words);
                if (!holds) return std::move(holds).take_error();
                if (*holds) kept.push_back(match);
            }
            (*indexed)->newest_first = std::move(kept);
            (*indexed)->total = static_cast<std::int64_t>((*indexed)->newest_first.size());
        }
        matches = std::move(*indexed);
    }
    if (!matches) {
        auto walked = walked_matches(db, owner, words, offset + limit);
        if (!walked) return std::move(walked).take_error();
        matches = std::move(*walked);
    }
    page.total = matches->total;
    page.total_exact = matches->total_exact;
    const auto& found = matches->newest_first;
    for (auto i = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(found.size())));
         i < found.size() && static_cast<std::int64_t>(page.items.size()) < limit; ++i) {
        auto row = db.prepare(kSummarySql);
        if (!row) return std::move(row).take_error();
        auto exists = row->bind(1, found[i].pk).step();
        if (!exists) return std::move(exists).take_error();
        if (!*exists) continue;
        ConversationSummary item = summary_of(*row);
        if (found[i].position) {
            auto message = db.prepare(kMessageAtSql);
            if (!message) return std::move(message).take_error();
            auto at = message->bind(1, found[i].pk).bind(2, *found[i].position).step();
            if (!at) return std::move(at).take_error();
            if (*at) item.snippet = snippet_around(plain_text(message->text(0)), lead);
        } else {
            item.snippet = snippet_around(item.title, lead);
        }
        page.items.push_back(std::move(item));
    }
    return page;
}

Result<std::optional<StoredConversation>> HistoryStore::get(const std::string& owner, const std::string& id) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    return read_conversation(**locked, owner, id);
}

Result<std::string> HistoryStore::save(const std::string& owner, const StoredConversation& conversation,
                                       std::uint64_t arrival) {
    if (arrival == 0) arrival = arrival_ticket();
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    auto& last_arrival = last_saved_arrival_[conversation.id];
    Transaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return std::move(begun).take_error();
    std::optional<std::int64_t> pk;
    {
        auto find = db.prepare(kFindSql);
        if (!find) return std::move(find).take_error();
        auto found = find->bind(1, conversation.id).step();
        if (!found) return std::move(found).take_error();
        if (*found) {
            if (find->text(1) != owner) {
                return make_error("这个对话编号已被其他账户使用，请新建对话后再试", ErrorCode::kConflict);
            }
            // A later state of this conversation is stored already: this one is
            // older, and writing it would undo the newer one.
            if (arrival < last_arrival) return find->text(2);
            pk = find->int64(0);
        }
    }
    const std::string updated_at = now_text();
    if (auto written = write_conversation(db, pk, owner, conversation, updated_at, std::nullopt); !written) {
        return std::move(written).take_error();
    }
    if (auto committed = transaction.commit(); !committed) return std::move(committed).take_error();
    last_arrival = arrival;
    return updated_at;
}

std::string HistoryStore::now_text() const {
    std::int64_t now = clock_();
    std::int64_t last = last_time_ms_.load();
    while (!last_time_ms_.compare_exchange_weak(last, std::max(now, last + 1))) {
    }
    return format_iso_time(std::max(now, last + 1));
}

Result<bool> HistoryStore::remove(const std::string& owner, const std::string& id) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    auto statement = db.prepare(kDeleteSql);
    if (!statement) return std::move(statement).take_error();
    if (auto done = statement->bind(1, owner).bind(2, id).run(); !done) return std::move(done).take_error();
    return sqlite3_changes(db.handle()) > 0;
}

Result<std::optional<std::string>> HistoryStore::rename(const std::string& owner, const std::string& id,
                                                        const std::string& title) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    const std::string updated_at = now_text();
    auto statement = db.prepare(kRenameSql);
    if (!statement) return std::move(statement).take_error();
    if (auto done = statement->bind(1, owner).bind(2, id).bind(3, title).bind(4, updated_at).run(); !done) {
        return std::move(done).take_error();
    }
    if (sqlite3_changes(db.handle()) == 0) return std::optional<std::string>();
    return std::optional<std::string>(updated_at);
}

Result<void> HistoryStore::for_each(const std::string& owner,
                                    const std::function<void(const StoredConversation&)>& visit) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    // One read transaction, so the export is one consistent picture.
    Transaction snapshot(db);
    if (auto begun = snapshot.begin_read(); !begun) return std::move(begun).take_error();
    std::vector<std::string> ids;
    Result<void> outcome;
    {
        auto rows = db.prepare(kOwnedPksSql);
        if (!rows) outcome = std::move(rows).take_error();
        if (outcome) {
            rows->bind(1, owner);
            for (;;) {
                auto more = rows->step();
                if (!more) {
                    outcome = std::move(more).take_error();
                    break;
                }
                if (!*more) break;
                ids.push_back(rows->text(0));
            }
        }
    }
    for (std::size_t i = 0; outcome && i < ids.size(); ++i) {
        auto conversation = read_conversation(db, owner, ids[i]);
        if (!conversation) {
            outcome = std::move(conversation).take_error();
        } else if (*conversation) {
            outcome = read_attachments(db, owner, **conversation);
            if (outcome) visit(**conversation);
        }
    }
    (void)snapshot.commit();
    return outcome;
}

Result<ImportCounts> HistoryStore::import(const std::string& owner, const ImportDocument& document) {
    std::int64_t latest = clock_();
    // An export time this store stamped is not the future, even when several
    // stamps in one millisecond ran it ahead of the clock.
    if (document.exported_at_ms) {
        latest = std::min(std::max(latest, last_time_ms_.load()), *document.exported_at_ms);
    }
    // Later saves are stamped after every time an import may write.
    for (std::int64_t last = last_time_ms_.load(); last < latest;) {
        if (last_time_ms_.compare_exchange_weak(last, latest)) break;
    }
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    Transaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return std::move(begun).take_error();
    ImportCounts counts;
    for (const auto& conversation : document.conversations) {
        std::optional<std::int64_t> pk;
        std::optional<std::string> stored_updated_at;
        std::optional<std::string> origin_id;
        StoredConversation incoming = conversation;
        if (const auto updated = parse_iso_time(incoming.updated_at); updated && *updated > latest) {
            incoming.updated_at = format_iso_time(latest);
        }
        if (const auto created = parse_iso_time(incoming.created_at); created && *created > latest) {
            incoming.created_at = format_iso_time(latest);
        }
        {
            auto find = db.prepare(kFindSql);
            if (!find) return std::move(find).take_error();
            auto found = find->bind(1, conversation.id).step();
            if (!found) return std::move(found).take_error();
            if (*found && find->text(1) == owner) {
                pk = find->int64(0);
                stored_updated_at = find->text(2);
            } else if (*found) {
                origin_id = conversation.id;
            }
        }
        if (auto renamed = give_foreign_attachments_new_ids(db, owner, incoming); !renamed) {
            return std::move(renamed).take_error();
        }
        if (origin_id) {
            // The id is another account's: this account keeps its copy under
            // an id of its own, found again by where it came from.
            auto find = db.prepare(kFindOriginSql);
            if (!find) return std::move(find).take_error();
            auto found = find->bind(1, owner).bind(2, *origin_id).step();
            if (!found) return std::move(found).take_error();
            if (*found) {
                pk = find->int64(0);
                stored_updated_at = find->text(1);
            } else {
                for (;;) {
                    incoming.id = new_conversation_id(clock_());
                    auto taken = db.prepare(kFindSql);
                    if (!taken) return std::move(taken).take_error();
                    auto exists = taken->bind(1, incoming.id).step();
                    if (!exists) return std::move(exists).take_error();
                    if (!*exists) break;
                }
            }
        }
        if (pk) {
            const auto stored = parse_iso_time(*stored_updated_at);
            const auto offered = parse_iso_time(incoming.updated_at);
            if (stored && offered && *offered < *stored) {
                ++counts.skipped;
                continue;
            }
            if (stored && offered && *offered == *stored) {
                ++counts.unchanged;
                continue;
            }
            ++counts.updated;
        } else {
            ++counts.added;
        }
        if (auto written = write_conversation(db, pk, owner, incoming, incoming.updated_at, origin_id); !written) {
            Error failed = prefixed("导入失败: ", std::move(written).take_error(), ErrorCode::kStorage);
            failed.text += "，未导入任何对话";
            return failed;
        }
    }
    if (auto committed = transaction.commit(); !committed) return std::move(committed).take_error();
    return counts;
}

}  // namespace koripan::history
