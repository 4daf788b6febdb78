// Background checkpoints of a database's write-ahead log.
//
// SQLite normally copies the log back into the database file (with an fsync)
// inside whichever commit crosses its threshold: that request would then pay
// for it. Here the connection's automatic checkpoint is replaced by a
// hook that only wakes a thread of this object, which checkpoints through a
// connection of its own. The thread sleeps while nothing is written.
//
// Thread-safety: `attach` runs on the owner of the watched connection; the
// hook may fire on any thread that commits on it. Destroy this object after
// the watched connection is closed or detached.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "common/result.hpp"

struct sqlite3;

namespace koripan::sqlite {

class Connection;

class WalCheckpointer {
public:
    // Log size (pages) from which a checkpoint is asked for; SQLite's own default.
    static constexpr int kCheckpointPages = 1000;
    // A background checkpoint does not always let the log get back to its
    // start under a steady stream of commits; from this size on, while the
    // thread is still behind, the committing connection checkpoints itself, as
    // SQLite would, so the log stays bounded. One large commit alone (a file
    // kept in the database) leaves it to the thread.
    static constexpr int kInlinePages = 4 * kCheckpointPages;

    // Opens a second connection to `file` (which must exist) and starts the thread.
    static Result<std::unique_ptr<WalCheckpointer>> start(const std::filesystem::path& file);
    ~WalCheckpointer();

    // Turns off `connection`'s automatic checkpoint and wakes this thread instead.
    void attach(Connection& connection);

    // Checkpoints done so far (for tests and benchmarks).
    int checkpoints() const;

private:
    explicit WalCheckpointer(sqlite3* db);
    static int on_commit(void* self, sqlite3* db, const char* name, int pages);
    void run();

    sqlite3* db_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool busy_ = false;  // a checkpoint of the thread under way
    bool stopping_ = false;
    int checkpoints_ = 0;
    std::thread thread_;
};

}  // namespace koripan::sqlite
