// A small SQLite layer for the program's databases: one connection with a
// cache of prepared statements, and statements whose values are always bound,
// never pasted into the SQL text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct fts5_api;

namespace koripan::sqlite {

class Connection;

// A prepared statement checked out of its connection's cache; it goes back,
// reset and with its bindings cleared, when this object ends. Bind errors are
// kept and reported by the next step.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind_null(int index);
    // Bytes stored as they are (a BLOB), not as text.
    Statement& bind_blob(int index, std::string_view bytes);
    // The same two, read in place instead of copied (a large file): `value`
    // must stay alive and unchanged until this statement ends.
    Statement& bind_in_place(int index, std::string_view value);
    Statement& bind_blob_in_place(int index, std::string_view bytes);
    // A pointer passed to SQLite's pointer-passing interfaces (`type` names it).
    Statement& bind_pointer(int index, void* pointer, const char* type);

    // true when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<void> run();
    // The first column of the first row (an error when there is no row).
    Result<std::int64_t> single_int64();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::string blob(int column) const;

private:
    friend class Connection;
    Statement(Connection& owner, std::string sql, sqlite3_stmt* handle);

    Connection* owner_;
    std::string sql_;
    sqlite3_stmt* handle_;
    std::optional<std::string> bind_error_;
};

// One SQLite connection. Not thread-safe by itself: its owner serialises use.
class Connection {
public:
    // Read-write, created if missing, URI names accepted, without SQLite's own
    // connection mutex; extended result codes on, a 5 s busy timeout, and a
    // write-ahead log.
    static Result<Connection> open(const std::filesystem::path& file);

    // Move-only; statements refer to their connection, so a connection is not
    // moved while one of its statements is alive.
    Connection(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    // Runs statements that take no values (schema, transaction control).
    Result<void> execute(const char* sql);
    // A prepared statement for `sql`, from the cache when it was used recently.
    Result<Statement> prepare(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // SQLite's message for the last failure; a statement stopped by a spent
    // time budget reports that budget's text instead of "interrupted".
    std::string error_message() const;
    sqlite3* handle() { return db_; }

private:
    friend class Statement;
    friend class TimeBudget;
    explicit Connection(sqlite3* db) : db_(db) {}
    static int check_budget(void* connection);
    void give_back(std::string sql, sqlite3_stmt* handle);

    static constexpr std::size_t kCachedStatements = 16;
    sqlite3* db_;
    // Most recently used first.
    std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
    std::chrono::steady_clock::time_point deadline_{};
    bool budget_spent_ = false;
    std::string timed_out_text_;
};

// A group of statements run as one write transaction (BEGIN IMMEDIATE, so a
// writer waits for the lock up front instead of failing at its first write);
// rolled back when it ends without commit(). Not nested; the connection must
// outlive it.
class Transaction {
public:
    explicit Transaction(Connection& connection) : connection_(connection) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Result<void> begin();
    // A read transaction instead: one consistent picture over several reads.
    Result<void> begin_read();
    Result<void> commit();

private:
    Connection& connection_;
    bool open_ = false;
};

// A named part of an open transaction that can be undone alone: unless
// released, it is rolled back to (and let go) when it goes out of scope.
// `name` must be a plain SQL identifier chosen by the code, never input.
class Savepoint {
public:
    Savepoint(Connection& connection, const char* name) : connection_(connection), name_(name) {}
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();

    Result<void> begin();
    Result<void> release();

private:
    Connection& connection_;
    const char* name_;
    bool open_ = false;
};

// While this lives, statements of the connection stop once `budget` has
// passed (SQLite's progress handler), so that no query can hold the database
// for long; the stopped statement fails with `timed_out_text`. Not nested; the
// connection must not move meanwhile.
class TimeBudget {
public:
    TimeBudget(Connection& connection, std::chrono::milliseconds budget, std::string timed_out_text);
    TimeBudget(const TimeBudget&) = delete;
    TimeBudget& operator=(const TimeBudget&) = delete;
    ~TimeBudget();

private:
    Connection& connection_;
};

// The connection's FTS5 interface, to register tokenizers and functions.
Result<fts5_api*> fts5_of(Connection& connection);

}  // namespace koripan::sqlite
