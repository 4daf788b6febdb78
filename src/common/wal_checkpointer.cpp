#include "common/wal_checkpointer.hpp"

#include <sqlite3.h>

#include "common/sqlite.hpp"

namespace koripan::sqlite {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        return make_error(std::move(message));
    }
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db));
}

WalCheckpointer::WalCheckpointer(sqlite3* db) : db_(db), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // The last connection to close copies what is left of the log back.
    sqlite3_close(db_);
}

void WalCheckpointer::attach(Connection& connection) { sqlite3_wal_hook(connection.handle(), &on_commit, this); }

int WalCheckpointer::checkpoints() const {
    std::lock_guard lock(mutex_);
    return checkpoints_;
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
    if (pages < kCheckpointPages) return SQLITE_OK;
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    bool behind = false;
    {
        std::lock_guard lock(checkpointer.mutex_);
        behind = checkpointer.requested_ || checkpointer.busy_;
        checkpointer.requested_ = true;
    }
    if (behind && pages >= kInlinePages) {
        (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    checkpointer.wake_.notify_one();
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
        busy_ = true;
        lock.unlock();
        // Passive: copies what no reader still needs and never waits for the
        // request path; the next writer then starts the log from its beginning.
        const int code = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        busy_ = false;
        if (code == SQLITE_OK) ++checkpoints_;
    }
}

}  // namespace koripan::sqlite
