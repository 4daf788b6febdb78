// The open learning database (learning.db) and its opening at start.
//
// Lock order: the learning slot of ProcessState first, then the connection
// lock of LearningState. The connection lock is taken around each group of
// statements and never held across a pause or a network request.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>

#include "common/guarded.hpp"
#include "common/process_state.hpp"
#include "common/result.hpp"
#include "learning/sqlite.hpp"
#include "learning/wal_checkpointer.hpp"

namespace koripan::learning {

inline constexpr const char* kLearningNotInitialised = "学习系统未初始化";

class LearningState {
public:
    explicit LearningState(Connection connection, std::unique_ptr<WalCheckpointer> checkpointer = nullptr)
        : checkpointer_(std::move(checkpointer)), connection_(std::move(connection)) {}

    // Opens (creating if missing, owner-only) the database file and makes sure
    // every table and trigger exists; an existing database keeps its rows, and
    // its memory index is brought to the current form (see memory_index.hpp).
    // WAL checkpoints run in the background. Errors: "打开数据库失败: {error}",
    // "建表失败: {error}", "创建FTS触发器失败: {error}".
    static Result<std::shared_ptr<LearningState>> open(const std::filesystem::path& file);

    // The connection, behind its own lock ("poisoned lock: ..." when a holder
    // failed inside).
    Result<Locked<Connection>> connection() { return connection_.lock(); }

    // The background checkpointer, or null when the file keeps no log.
    const WalCheckpointer* checkpointer() const { return checkpointer_.get(); }

private:
    // Declared first so that it closes last: the connection goes before it.
    std::unique_ptr<WalCheckpointer> checkpointer_;
    Guarded<Connection> connection_;
};

// The per-user application data folder that holds learning.db:
// `$XDG_DATA_HOME/com.koripan.app`, else `$HOME/.local/share/com.koripan.app`.
// Not created here.
Result<std::filesystem::path> application_data_dir();

// The startup step: resolves and creates the application data folder, opens
// learning.db there and stores the state in the learning slot. Progress lines
// go to `out`; a failure leaves the slot empty and writes
// "⚠️ 学习闭环系统初始化失败: {error}" to `err`.
void open_learning_database(ProcessState& state, std::ostream& out, std::ostream& err);
void open_learning_database(ProcessState& state);

}  // namespace koripan::learning
