#include "learning/learning_state.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <vector>

#include "common/private_files.hpp"

namespace koripan::learning {

namespace {

constexpr const char* kApplicationIdentifier = "com.koripan.app";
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
CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(
    content,
    content = 'memories',
    content_rowid = 'rowid'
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
-- Every memory search first purges expired short-term memories; this keeps
-- that purge from reading the whole table.
CREATE INDEX IF NOT EXISTS memories_short_term_expiry ON memories (expires_at) WHERE category = 'short_term';
)sql";

// The full-text index is external-content: these keep it in step with the
// memories table. Every update re-indexes the row (the access counter too).
constexpr const char* kTriggerBatch = R"sql(
CREATE TRIGGER IF NOT EXISTS memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content);
    INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content);
END;
)sql";

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_from_user_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// Runs one schema batch as a single transaction: all of it or none, and one
// commit instead of one per statement.
Result<void> run_batch(Connection& connection, const char* batch) {
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return begun;
    auto done = connection.execute(batch);
    if (done) done = connection.execute("COMMIT");
    if (!done) (void)connection.execute("ROLLBACK");
    return done;
}

}  // namespace

Result<std::shared_ptr<LearningState>> LearningState::open(const std::filesystem::path& file) {
    auto connection = Connection::open(file);
    if (!connection) return make_error("打开数据库失败: " + connection.error());
    if (auto tables = run_batch(*connection, kTableBatch); !tables) return make_error("建表失败: " + tables.error());
    if (auto triggers = run_batch(*connection, kTriggerBatch); !triggers) {
        return make_error("创建FTS触发器失败: " + triggers.error());
    }
    return std::make_shared<LearningState>(std::move(*connection));
}

Result<std::filesystem::path> application_data_dir() {
    // XDG base directories: a relative XDG_DATA_HOME is to be ignored.
    if (auto data_home = non_empty_env("XDG_DATA_HOME"); data_home && std::filesystem::path(*data_home).is_absolute()) {
        return std::filesystem::path(*data_home) / kApplicationIdentifier;
    }
    auto home = non_empty_env("HOME");
    if (!home) home = home_from_user_database();
    if (!home) return make_error("获取应用数据目录失败: no home directory found");
    return std::filesystem::path(*home) / ".local" / "share" / kApplicationIdentifier;
}

void open_learning_database(ProcessState& state, std::ostream& out, std::ostream& err) {
    auto opened = [&]() -> Result<std::shared_ptr<LearningState>> {
        auto dir = application_data_dir();
        if (!dir) return std::move(dir).take_error();
        if (auto created = ensure_private_folder(*dir); !created) return make_error("创建数据目录失败: " + created.error());
        const auto file = *dir / kDatabaseFileName;
        out << "🧠 学习闭环数据库: " << file.string() << std::endl;
        if (auto prepared = prepare_private_database(file); !prepared) {
            return make_error("打开数据库失败: " + prepared.error());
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
        auto slot = state.learning.lock();
        if (!slot) {
            err << "⚠️ 学习闭环系统初始化失败: " << slot.error() << std::endl;
            return;
        }
        **slot = std::move(*opened);
    }
    out << "✅ 学习闭环系统初始化成功" << std::endl;
}

void open_learning_database(ProcessState& state) { open_learning_database(state, std::cout, std::cerr); }

}  // namespace koripan::learning
