// The open learning database (learning.db) and its opening at start.
//
// Lock order: the learning slot first, then the connection
// lock of LearningState. The connection lock is taken around each group of
// statements and never held across a pause or a network request.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>

#include "common/environment.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "common/wal_checkpointer.hpp"

namespace koripan::learning {

inline constexpr const char* kLearningNotInitialised = "学习系统未初始化";
// A learning query stopped by its time budget.
inline constexpr const char* kQueryTimedOut = "查询超时：学习数据库查询太久已停止，请换用更少、更具体的词，或稍后再试";

class LearningState {
public:
    explicit LearningState(sqlite::Connection connection,
                           std::unique_ptr<sqlite::WalCheckpointer> checkpointer = nullptr)
        : checkpointer_(std::move(checkpointer)), connection_(std::move(connection)) {}

    // Opens (creating if missing, owner-only) the database file and makes sure
    // every table and trigger exists; an existing database keeps its rows, and
    // its memory index is brought to the current form (see memory_index.hpp).
    // WAL checkpoints run in the background. Errors: "打开数据库失败: {error}",
    // "建表失败: {error}", "创建FTS触发器失败: {error}".
    static Result<std::shared_ptr<LearningState>> open(const std::filesystem::path& file);

    // The connection, behind its own lock ("poisoned lock: ..." when a holder
    // failed inside).
    Result<Locked<sqlite::Connection>> connection() { return connection_.lock(); }

    // The background checkpointer, or null when the file keeps no log.
    const sqlite::WalCheckpointer* checkpointer() const { return checkpointer_.get(); }

private:
    // Declared first so that it closes last: the connection goes before it.
    std::unique_ptr<sqlite::WalCheckpointer> checkpointer_;
    Guarded<sqlite::Connection> connection_;
};

// The open learning state, or empty until the database has been opened at
// start. Main owns the slot; the commands that need it get it at registration.
using LearningSlot = std::shared_ptr<LearningState>;

// The startup step: resolves and creates the application data folder (see
// common/data_dir.hpp), opens learning.db there and stores the state in the slot. Progress lines
// go to `out`; a failure leaves the slot empty and writes
// "⚠️ 学习闭环系统初始化失败: {error}" to `err`.
void open_learning_database(Guarded<LearningSlot>& slot, const Environment& env, std::ostream& out, std::ostream& err);

}  // namespace koripan::learning
