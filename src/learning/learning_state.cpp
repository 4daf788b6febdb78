#include "learning/learning_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/data_dir.hpp"

#include <cstdlib>
#include <ostream>
#include <system_error>
#include <vector>

#include "common/error_text.hpp"
#include "common/private_files.hpp"
#include "learning/memory_index.hpp"

namespace koripan::learning {

namespace {

constexpr const char* kDatabaseFileName = "learning.db";

// Every statement is create-if-not-exists, so reopening an existing database
// changes nothing.
constexpr const char* kTableBatch = R"sql(
CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL,
    user_query TEXT NOT NULL,
    ai_response TEXT NOT NULL,
    skill_used TEXT,
    feedback_type TEXT NOT NULL CHECK (feedback_type IN ('positive', 'negative')),
    reason TEXT,
    comment TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS negative_cases (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_query TEXT NOT NULL,
    ai_response TEXT NOT NULL,
    violation_type TEXT NOT NULL,
    severity TEXT NOT NULL DEFAULT 'medium' CHECK (severity IN ('critical', 'medium', 'low')),
    correct_guidance TEXT,
    source_skill TEXT,
    count INTEGER DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    status TEXT DEFAULT 'active' CHECK (status IN ('active', 'resolved', 'reviewing'))
);
CREATE TABLE IF NOT EXISTS memories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT NOT NULL CHECK (category IN ('work', 'short_term', 'long_term')),
    content TEXT NOT NULL,
    source TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    expires_at DATETIME,
    access_count INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS dynamic_redlines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_text TEXT NOT NULL,
    trigger_keywords TEXT,
    severity TEXT NOT NULL DEFAULT 'medium',
    source_case_id INTEGER,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    is_active INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS implicit_feedback (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL,
    action_type TEXT NOT NULL CHECK (action_type IN ('copy', 'retry', 'edit_followup', 'long_read')),
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
-- The owner's note when marking a negative case as handled.
CREATE TABLE IF NOT EXISTS case_notes (
    case_id INTEGER PRIMARY KEY,
    note TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
-- The case each negative feedback was merged into, so that a changed rating
-- can be taken out of it again.
CREATE TABLE IF NOT EXISTS feedback_cases (
    feedback_id INTEGER PRIMARY KEY,
    case_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS feedback_cases_by_case ON feedback_cases (case_id);
-- A second rating of an answer finds the first by its message.
CREATE INDEX IF NOT EXISTS feedback_by_message ON feedback (message_id);
-- Every memory search first purges expired short-term memories; this keeps
-- that purge from reading the whole table.
CREATE INDEX IF NOT EXISTS memories_short_term_expiry ON memories (expires_at) WHERE category = 'short_term';
)sql";

// The database holds the owner's questions and answers: created owner-only.
// SQLite gives its -wal and -shm files the mode of the database file.
Result<void> create_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return make_error(std::error_code(errno, std::generic_category()).message(), ErrorCode::kStorage);
    ::close(fd);
    return {};
}

// Runs one schema batch as a single transaction: all of it or none, and one
// commit instead of one per statement.
Result<void> run_batch(sqlite::Connection& connection, const char* batch) {
    sqlite::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return begun;
    if (auto done = connection.execute(batch); !done) return done;
    return transaction.commit();
}

}  // namespace

Result<std::shared_ptr<LearningState>> LearningState::open(const std::filesystem::path& file) {
    if (auto created = create_private_file(file); !created) {
        return prefixed("打开数据库失败: ", std::move(created).take_error(), ErrorCode::kStorage);
    }
    auto connection = sqlite::Connection::open(file);
    if (!connection) return prefixed("打开数据库失败: ", std::move(connection).take_error(), ErrorCode::kStorage);
    if (auto registered = register_memory_index_functions(*connection); !registered) {
        return prefixed("打开数据库失败: ", std::move(registered).take_error(), ErrorCode::kStorage);
    }
    if (auto tables = run_batch(*connection, kTableBatch); !tables) {
        return prefixed("建表失败: ", std::move(tables).take_error(), ErrorCode::kStorage);
    }
    if (auto index = ensure_memory_index(*connection); !index) return std::move(index).take_error();

    std::unique_ptr<sqlite::WalCheckpointer> checkpointer;
    if (auto mode = connection->prepare("PRAGMA journal_mode"); mode && mode->step().ok() && mode->text(0) == "wal") {
        // Without a second connection SQLite's own checkpoints stay on.
        if (auto started = sqlite::WalCheckpointer::start(file)) {
            checkpointer = std::move(*started);
            checkpointer->attach(*connection);
        }
    }
    return std::make_shared<LearningState>(std::move(*connection), std::move(checkpointer));
}

void open_learning_database(Guarded<LearningSlot>& learning, const Environment& env, std::ostream& out,
                            std::ostream& err) {
    auto opened = [&]() -> Result<std::shared_ptr<LearningState>> {
        auto dir = application_data_dir(env);
        if (!dir) return std::move(dir).take_error();
        if (auto created = ensure_private_folder(*dir); !created) {
            return prefixed("创建数据目录失败: ", std::move(created).take_error(), ErrorCode::kStorage);
        }
        const auto file = *dir / kDatabaseFileName;
        out << "🧠 学习闭环数据库: " << file.string() << std::endl;
        if (auto prepared = prepare_private_database(file); !prepared) {
            return prefixed("打开数据库失败: ", std::move(prepared).take_error(), ErrorCode::kStorage);
        }
        auto learning = LearningState::open(file);
        if (!learning) return learning;
        out << "✅ 学习闭环数据库表创建完成" << std::endl;
        return learning;
    }();
    if (!opened) {
        err << "⚠️ 学习闭环系统初始化失败: " << opened.error() << std::endl;
        return;
    }
    {
        auto slot = learning.lock();
        if (!slot) {
            err << "⚠️ 学习闭环系统初始化失败: " << slot.error() << std::endl;
            return;
        }
        **slot = std::move(*opened);
    }
    out << "✅ 学习闭环系统初始化成功" << std::endl;
}

}  // namespace koripan::learning
