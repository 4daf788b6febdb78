#include "common/sqlite.hpp"

#include <sqlite3.h>

#include <cerrno>

#include "common/error_text.hpp"

namespace koripan::sqlite {

namespace {

// A full disk or the file-size limit reads as what the owner can do about it.
bool out_of_space(sqlite3* db, int code) {
    if ((code & 0xff) == SQLITE_FULL) return true;
    if ((code & 0xff) != SQLITE_IOERR) return false;
    if (file_size_limit_reached()) return true;
    if (db == nullptr) return false;
    const int error_number = sqlite3_system_errno(db);
    return error_number == ENOSPC || error_number == EFBIG || error_number == EDQUOT;
}

std::string message_of(sqlite3* db, int code) {
    if (out_of_space(db, code)) return kDiskFullText;
    if (db != nullptr) return sqlite3_errmsg(db);
    return sqlite3_errstr(code);
}

// A database that cannot be read as one is a damaged file; anything else
// (disk full, locked, read-only, ...) a failure of the storage.
ErrorCode code_of(int sqlite_code) {
    const int primary = sqlite_code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? ErrorCode::kCorruptFile : ErrorCode::kStorage;
}

}  // namespace

Statement::Statement(Connection& owner, std::string sql, sqlite3_stmt* handle)
    : owner_(&owner), sql_(std::move(sql)), handle_(handle) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_),
      sql_(std::move(other.sql_)),
      handle_(std::exchange(other.handle_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
    if (handle_ != nullptr) owner_->give_back(std::move(sql_), handle_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(handle_, index, value);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    const int code = sqlite3_bind_text64(handle_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) return bind_null(index);
    return bind(index, std::string_view(*value));
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
    const int code = sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind_in_place(int index, std::string_view value) {
    const int code = sqlite3_bind_text64(handle_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind_blob_in_place(int index, std::string_view bytes) {
    const int code = sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind_null(int index) {
    const int code = sqlite3_bind_null(handle_, index);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Statement& Statement::bind_pointer(int index, void* pointer, const char* type) {
    const int code = sqlite3_bind_pointer(handle_, index, pointer, type, nullptr);
    if (code != SQLITE_OK && !bind_error_) bind_error_ = owner_->error_message();
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_) return make_error(*bind_error_, ErrorCode::kStorage);
    const int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return make_error(owner_->error_message(), code_of(code));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::move(row).take_error();
        if (!*row) return {};
    }
}

Result<std::int64_t> Statement::single_int64() {
    auto row = step();
    if (!row) return std::move(row).take_error();
    if (!*row) return make_error("query returned no rows");
    return int64(0);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(handle_, column); }

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(handle_, column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::string Statement::blob(int column) const {
    const auto* bytes = sqlite3_column_blob(handle_, column);
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Result<Connection> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        std::string message = message_of(db, code);
        sqlite3_close(db);
        return make_error(std::move(message), code_of(code));
    }
    Connection connection(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // Write-ahead log with normal syncing: a commit no longer waits for the
    // disk, and a crash of the program loses nothing committed; a power loss
    // can cost at most the last commits, never the file's integrity. Where the
    // file system cannot hold a log the default journal stays.
    (void)connection.execute("PRAGMA journal_mode = WAL");
    (void)connection.execute("PRAGMA synchronous = NORMAL");
    // Searches read every row that matches; a page cache that holds a large
    // table keeps those reads off the file system.
    (void)connection.execute("PRAGMA cache_size = -32768");
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      deadline_(other.deadline_),
      budget_spent_(other.budget_spent_),
      timed_out_text_(std::move(other.timed_out_text_)) {}

Connection::~Connection() {
    for (auto& cached : cache_) sqlite3_finalize(cached.second);
    if (db_ != nullptr) sqlite3_close(db_);
}

Result<void> Connection::execute(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK) return {};
    std::string text = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    if (budget_spent_ && (code & 0xFF) == SQLITE_INTERRUPT) text = timed_out_text_;
    if (out_of_space(db_, code)) text = kDiskFullText;
    return make_error(std::move(text), code_of(code));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == sql) {
            Statement statement(*this, std::move(it->first), it->second);
            cache_.erase(it);
            return statement;
        }
    }
    sqlite3_stmt* handle = nullptr;
    const int code =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(handle);
        return make_error(error_message(), code_of(code));
    }
    if (handle == nullptr) return make_error("empty statement");
    return Statement(*this, std::string(sql), handle);
}

void Connection::give_back(std::string sql, sqlite3_stmt* handle) {
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    cache_.emplace_front(std::move(sql), handle);
    while (cache_.size() > kCachedStatements) {
        sqlite3_finalize(cache_.back().second);
        cache_.pop_back();
    }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::error_message() const {
    if (budget_spent_ && sqlite3_errcode(db_) == SQLITE_INTERRUPT) return timed_out_text_;
    if (out_of_space(db_, sqlite3_extended_errcode(db_))) return kDiskFullText;
    return sqlite3_errmsg(db_);
}

int Connection::check_budget(void* connection) {
    auto& self = *static_cast<Connection*>(connection);
    if (std::chrono::steady_clock::now() < self.deadline_) return 0;
    self.budget_spent_ = true;
    return 1;
}

Transaction::~Transaction() {
    if (open_) (void)connection_.execute("ROLLBACK");
}

Result<void> Transaction::begin() {
    auto begun = connection_.execute("BEGIN IMMEDIATE");
    open_ = begun.ok();
    return begun;
}

Result<void> Transaction::begin_read() {
    auto begun = connection_.execute("BEGIN");
    open_ = begun.ok();
    return begun;
}

Result<void> Transaction::commit() {
    auto done = connection_.execute("COMMIT");
    if (done) open_ = false;
    return done;
}

Savepoint::~Savepoint() {
    if (!open_) return;
    (void)connection_.execute((std::string("ROLLBACK TO ") + name_).c_str());
    (void)connection_.execute((std::string("RELEASE ") + name_).c_str());
}

Result<void> Savepoint::begin() {
    auto begun = connection_.execute((std::string("SAVEPOINT ") + name_).c_str());
    open_ = begun.ok();
    return begun;
}

Result<void> Savepoint::release() {
    auto done = connection_.execute((std::string("RELEASE ") + name_).c_str());
    if (done) open_ = false;
    return done;
}

TimeBudget::TimeBudget(Connection& connection, std::chrono::milliseconds budget, std::string timed_out_text)
    : connection_(connection) {
    connection_.deadline_ = std::chrono::steady_clock::now() + budget;
    connection_.timed_out_text_ = std::move(timed_out_text);
    connection_.budget_spent_ = false;
    // Checked every few thousand virtual-machine steps: often enough to stop
    // within a millisecond or two, rarely enough to cost nothing measurable.
    sqlite3_progress_handler(connection_.db_, 2000, &Connection::check_budget, &connection_);
}

TimeBudget::~TimeBudget() { sqlite3_progress_handler(connection_.db_, 0, nullptr, nullptr); }

Result<fts5_api*> fts5_of(Connection& connection) {
    auto statement = connection.prepare("SELECT fts5(?1)");
    if (!statement) return std::move(statement).take_error();
    fts5_api* api = nullptr;
    statement->bind_pointer(1, &api, "fts5_api_ptr");
    if (auto row = statement->step(); !row) return std::move(row).take_error();
    if (api == nullptr || api->iVersion < 2) return make_error("SQLite has no usable FTS5");
    return api;
}

}  // namespace koripan::sqlite
