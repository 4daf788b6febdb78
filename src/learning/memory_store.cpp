/*
 * Checks and stores the owner's memories in the `memories` table. Adding and editing run through
 * `in_transaction`, which bounds the statements with a time budget and commits only on success.
 * Expiry text is first checked against a pattern and then normalised by SQLite's datetime(). A
 * short_term memory that ends up with no expiry gets the default lifetime. Listing builds one
 * WHERE clause and uses it for both the total count and the page, with the same numbered
 * parameters. Deleting reports a missing id from the number of rows changed.
 */
#include "learning/memory_store.hpp"

#include <regex>

#include "common/decode.hpp"
#include "common/error_text.hpp"
#include "common/utf8.hpp"
#include "learning/learning_state.hpp"
#include "learning/memory_text.hpp"

namespace koripan::learning {

namespace {

// read_memory and list_memories both select this list, so memory_from_row receives rows of one
// shape from either query.
constexpr const char* kColumns = "m.id, m.category, m.content, m.source, m.created_at, m.expires_at, m.access_count";
// Passed as the modifier of datetime('now', ?1), which gives a UTC time seven days after the
// moment of the call.
constexpr const char* kShortTermLifetime = "+7 days";

// Shared by update_memory and delete_memory; both pair it with ErrorCode::kNotFound.
std::string not_found(std::int64_t id) {
    return "记忆不存在（编号 " + std::to_string(id) + "），可能已被删除，请刷新后再试";
}

// The expiry as stored (UTC "YYYY-MM-DD HH:MM:SS"). SQLite's datetime() does
// the conversion; the pattern keeps out what it would also accept ("now",
// day numbers, modifiers).
Result<std::string> stored_expiry(sqlite::Connection& db, const std::string& text) {
    // The time part and the zone are optional. A bare date therefore passes, and datetime() turns
    // it into midnight of that day.
    static const std::regex kForm(R"(\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?)?(Z|[+-]\d{2}:\d{2})?)");
    const std::string invalid = "过期时间格式不对：请写成 2025-06-30 18:00:00（UTC）这样的日期和时间";
    if (!std::regex_match(text, kForm)) return make_error(invalid, ErrorCode::kInvalidArgument);
    // One row answers both questions: the normalised text and whether it lies after the current
    // UTC time. Both sides are datetime() text of one form, so comparing them as strings orders
    // them by time.
    auto statement = db.prepare("SELECT datetime(?1), datetime(?1) > datetime('now')");
    if (!statement) return prefixed("保存记忆失败: ", std::move(statement).take_error(), ErrorCode::kStorage);
    auto row = statement->bind(1, text).step();
    if (!row) return prefixed("保存记忆失败: ", std::move(row).take_error(), ErrorCode::kStorage);
    // The pattern allows any two digits for a month, day or hour. datetime() returns NULL when the
    // value is impossible, as with month 13, and that is reported as a bad format rather than a
    // storage error.
    if (!*row || statement->is_null(0)) return make_error(invalid, ErrorCode::kInvalidArgument);
    if (statement->int64(1) == 0) return make_error("过期时间已经过去：请选择以后的时间", ErrorCode::kInvalidArgument);
    return statement->text(0);
}

Result<std::string> default_expiry(sqlite::Connection& db) {
    auto statement = db.prepare("SELECT datetime('now', ?1)");
    if (!statement) return prefixed("保存记忆失败: ", std::move(statement).take_error(), ErrorCode::kStorage);
    auto row = statement->bind(1, kShortTermLifetime).step();
    if (!row) return prefixed("保存记忆失败: ", std::move(row).take_error(), ErrorCode::kStorage);
    return statement->text(0);
}

// A missing row is not an error here, so each caller decides what an absent id means.
Result<std::optional<MemoryEntry>> read_memory(sqlite::Connection& db, std::int64_t id) {
    auto statement = db.prepare(std::string("SELECT ") + kColumns + " FROM memories AS m WHERE m.id = ?1");
    if (!statement) return std::move(statement).take_error();
    auto row = statement->bind(1, id).step();
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<MemoryEntry>();
    return std::optional<MemoryEntry>(memory_from_row(*statement));
}

// Runs `work` in one transaction; rolled back when it fails.
template <class Work>
auto in_transaction(sqlite::Connection& db, const char* failure, Work work) -> decltype(work()) {
    sqlite::Transaction transaction(db);
    if (auto begun = transaction.begin(); !begun) {
        return prefixed(failure, std::move(begun).take_error(), ErrorCode::kStorage);
    }
    // The budget object lives only inside this lambda, so it ends before the commit and the commit
    // runs outside its limit.
    auto result = [&]() -> decltype(work()) {
        sqlite::TimeBudget limit(db, kCommandQueryBudget, kQueryTimedOut);
        return work();
    }();
    if (result) {
        // A failed commit replaces the successful result, so the caller never receives an entry
        // that was not stored.
        if (auto committed = transaction.commit(); !committed) {
            result = prefixed(failure, std::move(committed).take_error(), ErrorCode::kStorage);
        }
    }
    return result;
}

}  // namespace

// Fields are decoded in a fixed order, and the first bad one is the error reported. The text is
// not validated here; add_memory checks it.
Result<NewMemory> decode_new_memory(const Json& object) {
    NewMemory memory;
    auto content = decode::string_field(object, "content");
    if (!content) return std::move(content).take_error();
    auto category = decode::string_field(object, "category");
    if (!category) return std::move(category).take_error();
    auto source = decode::optional_string_field(object, "source");
    if (!source) return std::move(source).take_error();
    auto expires_at = decode::optional_string_field(object, "expiresAt");
    if (!expires_at) return std::move(expires_at).take_error();
    memory.content = std::move(*content);
    memory.category = std::move(*category);
    memory.source = std::move(*source);
    memory.expires_at = std::move(*expires_at);
    return memory;
}

Result<std::string> checked_memory_content(const std::string& content) {
    return checked_owner_text(content, kMaxMemoryCharacters, "记忆内容不能为空：请写下要记住的内容", "记忆内容");
}

Result<void> check_memory_category(const std::string& category) {
    // The comparison is exact and case-sensitive, so "Work" is rejected.
    if (category == kCategoryWork || category == kCategoryShortTerm || category == kCategoryLongTerm) return {};
    return make_error("记忆类别无效：请选择 work（工作）、short_term（短期）或 long_term（长期）",
                      ErrorCode::kInvalidArgument);
}

Json to_json(const MemoryPage& page) {
    Json json = Json::object();
    json["total"] = page.total;
    json["items"] = Json::array();
    for (const auto& item : page.items) json["items"].push_back(to_json(item));
    return json;
}

Result<MemoryEntry> add_memory(LearningState& learning, const NewMemory& memory) {
    auto content = checked_memory_content(memory.content);
    if (!content) return std::move(content).take_error();
    if (auto category = check_memory_category(memory.category); !category) return std::move(category).take_error();
    // The limit counts UTF-8 characters, not bytes. The source is neither trimmed nor checked for
    // emptiness.
    if (memory.source && utf8_length(*memory.source) > kMaxSourceCharacters) {
        return make_error("记忆来源太长：最多 " + std::to_string(kMaxSourceCharacters) + " 个字",
                          ErrorCode::kInvalidArgument);
    }

    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    return in_transaction(connection, "保存记忆失败: ", [&]() -> Result<MemoryEntry> {
        std::optional<std::string> expires_at;
        // An explicit expiry is kept for every category, including work and long_term. Only a
        // short_term memory given no expiry receives the default.
        if (memory.expires_at) {
            auto stored = stored_expiry(connection, *memory.expires_at);
            if (!stored) return std::move(stored).take_error();
            expires_at = std::move(*stored);
        } else if (memory.category == kCategoryShortTerm) {
            auto stored = default_expiry(connection);
            if (!stored) return std::move(stored).take_error();
            expires_at = std::move(*stored);
        }
        auto insert =
            connection.prepare("INSERT INTO memories (category, content, source, expires_at) VALUES (?1, ?2, ?3, ?4)");
        if (!insert) return prefixed("保存记忆失败: ", std::move(insert).take_error(), ErrorCode::kStorage);
        insert->bind(1, memory.category).bind(2, *content).bind(3, memory.source).bind(4, expires_at);
        if (auto done = insert->run(); !done) {
            return prefixed("保存记忆失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        }
        // Reading the row back inside the same transaction returns what the table filled in
        // itself, such as the id and the columns the INSERT leaves out.
        auto added = read_memory(connection, connection.last_insert_rowid());
        if (!added) return prefixed("保存记忆失败: ", std::move(added).take_error(), ErrorCode::kStorage);
        if (!*added) return make_error("保存记忆失败: the new row cannot be read back", ErrorCode::kStorage);
        return std::move(**added);
    });
}

Result<MemoryPage> list_memories(LearningState& learning, const MemoryListQuery& query) {
    // The limit must lie in the range 1 to kMaxListLimit. A limit of 0 is rejected rather than
    // read as "no limit".
    if (query.limit < 1 || query.limit > kMaxListLimit) {
        return make_error("每页条数必须在 1 到 " + std::to_string(kMaxListLimit) + " 之间",
                          ErrorCode::kInvalidArgument);
    }
    if (query.offset < 0) return make_error("起始位置不能是负数", ErrorCode::kInvalidArgument);
    if (query.category) {
        if (auto category = check_memory_category(*query.category); !category) return std::move(category).take_error();
    }
    std::string match;
    if (query.query) {
        auto built = all_words_match(*query.query);
        if (!built) return std::move(built).take_error();
        // If the built match is empty, the text filter is simply not added to the query.
        match = std::move(*built);
    }

    // Expired short-term memories wait for the next search's purge; they are
    // no longer shown.
    std::string where = " FROM memories AS m WHERE NOT (m.category = 'short_term' AND m.expires_at < datetime('now'))";
    // The parameter numbers are fixed: ?1 is the category and ?2 is the match. Whichever filter is
    // absent leaves its number out of the SQL, and bind_filters binds only those that are present.
    if (query.category) where += " AND m.category = ?1";
    if (!match.empty()) where += " AND m.id IN (SELECT rowid FROM memories_fts WHERE memories_fts MATCH ?2)";

    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    // One budget covers both the count and the page query.
    sqlite::TimeBudget limit(connection, kCommandQueryBudget, kQueryTimedOut);
    const auto bind_filters = [&](sqlite::Statement& statement) {
        if (query.category) statement.bind(1, *query.category);
        if (!match.empty()) statement.bind(2, match);
    };

    MemoryPage page;
    // The total ignores limit and offset. For example, 120 matches read with limit 50 and offset
    // 100 give a total of 120 and 20 items.
    auto count = connection.prepare("SELECT count(*)" + where);
    if (!count) return prefixed("读取记忆失败: ", std::move(count).take_error(), ErrorCode::kStorage);
    bind_filters(*count);
    auto total = count->single_int64();
    if (!total) return prefixed("读取记忆失败: ", std::move(total).take_error(), ErrorCode::kStorage);
    page.total = *total;

    auto items = connection.prepare(std::string("SELECT ") + kColumns + where +
                                    " ORDER BY m.created_at DESC, m.id DESC LIMIT ?3 OFFSET ?4");
    if (!items) return prefixed("读取记忆失败: ", std::move(items).take_error(), ErrorCode::kStorage);
    bind_filters(*items);
    items->bind(3, query.limit).bind(4, query.offset);
    for (;;) {
        auto row = items->step();
        if (!row) return prefixed("读取记忆失败: ", std::move(row).take_error(), ErrorCode::kStorage);
        if (!*row) break;
        page.items.push_back(memory_from_row(*items));
    }
    return page;
}

Result<MemoryEntry> update_memory(LearningState& learning, std::int64_t id, const MemoryChanges& changes) {
    // An empty change set is refused before the connection is taken.
    if (!changes.content && !changes.category && !changes.expires_at) {
        return make_error("没有要修改的内容：请给出新的内容、类别或过期时间", ErrorCode::kInvalidArgument);
    }
    std::optional<std::string> content;
    if (changes.content) {
        auto checked = checked_memory_content(*changes.content);
        if (!checked) return std::move(checked).take_error();
        content = std::move(*checked);
    }
    if (changes.category) {
        if (auto category = check_memory_category(*changes.category); !category)
            return std::move(category).take_error();
    }

    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    return in_transaction(connection, "修改记忆失败: ", [&]() -> Result<MemoryEntry> {
        auto current = read_memory(connection, id);
        if (!current) return prefixed("修改记忆失败: ", std::move(current).take_error(), ErrorCode::kStorage);
        if (!*current) return make_error(not_found(id), ErrorCode::kNotFound);
        // The current row is the base, so any member absent from `changes` keeps its stored value.
        MemoryEntry next = std::move(**current);
        if (content) next.content = *content;
        if (changes.category) next.category = *changes.category;
        // An outer value with an empty inner one clears the expiry. A new expiry is checked
        // exactly as in add_memory and must lie ahead.
        if (changes.expires_at) {
            next.expires_at.reset();
            if (*changes.expires_at) {
                auto stored = stored_expiry(connection, **changes.expires_at);
                if (!stored) return std::move(stored).take_error();
                next.expires_at = std::move(*stored);
            }
        }
        // This runs after category and expiry are applied. For example, changing a short_term
        // memory's expiry to null gives it a fresh seven days from now, while switching it to
        // long_term keeps any expiry it already had.
        if (next.category == kCategoryShortTerm && !next.expires_at) {
            auto stored = default_expiry(connection);
            if (!stored) return std::move(stored).take_error();
            next.expires_at = std::move(*stored);
        }
        auto update =
            connection.prepare("UPDATE memories SET content = ?1, category = ?2, expires_at = ?3 WHERE id = ?4");
        if (!update) return prefixed("修改记忆失败: ", std::move(update).take_error(), ErrorCode::kStorage);
        update->bind(1, next.content).bind(2, next.category).bind(3, next.expires_at).bind(4, id);
        if (auto done = update->run(); !done) {
            return prefixed("修改记忆失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        }
        // The entry is returned as built here, not re-read. created_at, source and access_count
        // come from the row read at the start.
        return next;
    });
}

Result<void> delete_memory(LearningState& learning, std::int64_t id) {
    auto db = learning.connection();
    if (!db) return std::move(db).take_error();
    sqlite::Connection& connection = **db;
    auto remove = connection.prepare("DELETE FROM memories WHERE id = ?1");
    if (!remove) return prefixed("删除记忆失败: ", std::move(remove).take_error(), ErrorCode::kStorage);
    if (auto done = remove->bind(1, id).run(); !done) {
        return prefixed("删除记忆失败: ", std::move(done).take_error(), ErrorCode::kStorage);
    }
    // A statement that succeeds but removes nothing means no row had that id.
    if (connection.changes() == 0) return make_error(not_found(id), ErrorCode::kNotFound);
    return {};
}

}  // namespace koripan::learning
