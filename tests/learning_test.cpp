// The learning loop: learning.db opening and schema, feedback intake and case
// merging, red lines, memories, guidance, statistics and the six commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/event_bus.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "learning/commands.hpp"
#include "learning/guidance.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "main/command_surface.hpp"
#include "support/temp_home.hpp"

namespace koripan::learning {
namespace {

using koripan::testing::ScopedEnv;
using koripan::testing::TempHome;

// A fresh data folder with the learning database opened the way the startup
// hook opens it, and the learning commands registered.
class LearningTest : public ::testing::Test {
protected:
    void SetUp() override {
        open_learning_database(state_, out_, err_);
        ASSERT_EQ(err_.str(), "");
        auto slot = state_.learning.lock();
        ASSERT_TRUE(slot.ok());
        learning_ = **slot;
        ASSERT_NE(learning_, nullptr);
        register_commands(surface_);
    }

    std::filesystem::path database_file() const { return home_.data_home() / "com.koripan.app" / "learning.db"; }

    void exec(const std::string& sql) {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        auto done = (*db)->execute(sql.c_str());
        ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
    }

    // Every row of a one-column (or concatenated) query, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        auto db = learning_->connection();
        EXPECT_TRUE(db.ok());
        auto statement = (*db)->prepare(sql);
        EXPECT_TRUE(statement.ok()) << statement.error();
        if (!statement) return values;
        while (true) {
            auto row = statement->step();
            EXPECT_TRUE(row.ok()) << row.error();
            if (!row || !*row) break;
            values.push_back(statement->is_null(0) ? "NULL" : statement->text(0));
        }
        return values;
    }

    std::int64_t number(const std::string& sql) {
        auto values = column(sql);
        EXPECT_EQ(values.size(), 1u) << sql;
        return values.empty() ? -1 : std::stoll(values[0]);
    }

    std::int64_t add_memory(const std::string& category, const std::string& content,
                            const std::string& created_at = "2024-01-01 00:00:00",
                            const std::string& expires_at_sql = "NULL", int access_count = 0) {
        exec("INSERT INTO memories (category, content, source, created_at, expires_at, access_count) VALUES ('" +
             category + "', '" + content + "', 'test', '" + created_at + "', " + expires_at_sql + ", " +
             std::to_string(access_count) + ")");
        return number("SELECT max(id) FROM memories");
    }

    std::vector<std::int64_t> ids(const Result<std::vector<MemoryEntry>>& found) {
        std::vector<std::int64_t> result;
        EXPECT_TRUE(found.ok()) << found.error();
        if (found) {
            for (const auto& entry : *found) result.push_back(entry.id);
        }
        return result;
    }

    TempHome home_;
    ProcessState state_;
    EventBus events_;
    Runtime runtime_{1, 1};
    CommandSurface surface_{state_, events_, runtime_};
    std::ostringstream out_;
    std::ostringstream err_;
    std::shared_ptr<LearningState> learning_;
};

// --- opening and schema ---------------------------------------------------

TEST_F(LearningTest, FreshDatabaseHasTheSchemaAndLogsThreeLines) {
    EXPECT_EQ(out_.str(), "🧠 学习闭环数据库: " + database_file().string() +
                              "\n✅ 学习闭环数据库表创建完成\n✅ 学习闭环系统初始化成功\n");
    EXPECT_TRUE(std::filesystem::exists(database_file()));
    EXPECT_EQ(column("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'memories_fts_%' "
                     "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
              (std::vector<std::string>{"table feedback", "table negative_cases", "table memories",
                                        "table memories_fts", "table dynamic_redlines", "table implicit_feedback",
                                        "trigger memories_ai", "trigger memories_au"}));
    EXPECT_EQ(number("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"), 0);
}

TEST_F(LearningTest, ReopeningChangesNothing) {
    exec("INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) VALUES ('m', 'q', 'a', 'positive')");
    add_memory("work", "成本 毛利");
    const auto schema_before = column("SELECT sql FROM sqlite_master ORDER BY name");

    ProcessState again;
    std::ostringstream out, err;
    open_learning_database(again, out, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), out_.str());
    auto slot = again.learning.lock();
    ASSERT_TRUE(slot.ok());
    ASSERT_NE(**slot, nullptr);

    EXPECT_EQ(column("SELECT sql FROM sqlite_master ORDER BY name"), schema_before);
    EXPECT_EQ(number("SELECT count(*) FROM feedback"), 1);
    EXPECT_EQ(ids(find_memories(***slot, "成本", 5)).size(), 1u);
}

TEST_F(LearningTest, CheckConstraintsRejectUnknownValues) {
    for (const std::string sql : {
             "INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) VALUES ('m','q','a','Negative')",
             "INSERT INTO negative_cases (user_query, ai_response, violation_type, severity) VALUES ('q','a','t','high')",
             "INSERT INTO negative_cases (user_query, ai_response, violation_type, status) VALUES ('q','a','t','done')",
             "INSERT INTO memories (category, content) VALUES ('episodic', 'x')",
             "INSERT INTO implicit_feedback (message_id, action_type) VALUES ('m', 'share')",
         }) {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        auto done = (*db)->execute(sql.c_str());
        ASSERT_FALSE(done.ok()) << sql;
        EXPECT_NE(done.error().find("CHECK constraint failed"), std::string::npos) << done.error();
    }
}

TEST(LearningDataFolder, FollowsXdgDataHomeElseHome) {
    TempHome home;
    EXPECT_EQ(application_data_dir().value(), home.data_home() / "com.koripan.app");
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(application_data_dir().value(), home.home() / ".local/share/com.koripan.app");
    }
    {
        ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(application_data_dir().value(), home.home() / ".local/share/com.koripan.app");
    }
}

TEST(LearningDataFolder, UnwritableFolderLeavesTheSlotEmptyAndCommandsAnswerNotInitialised) {
    TempHome home;
    // A regular file where the data folder should be: creating the folder fails
    // even for a privileged user.
    const auto blocker = home.root() / "blocker";
    std::ofstream(blocker) << "not a folder";
    ScopedEnv data_home("XDG_DATA_HOME", blocker.string());

    ProcessState state;
    std::ostringstream out, err;
    open_learning_database(state, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("⚠️ 学习闭环系统初始化失败: 创建数据目录失败: ", 0), 0u) << err.str();
    EXPECT_EQ(err.str().back(), '\n');
    {
        auto slot = state.learning.lock();
        ASSERT_TRUE(slot.ok());
        EXPECT_EQ(**slot, nullptr);
    }

    EventBus events;
    Runtime runtime(1, 1);
    CommandSurface surface(state, events, runtime);
    register_commands(surface);
    const std::vector<std::pair<std::string, Json>> calls = {
        {"search_memories", {{"query", "成本"}}},
    };
    for (const auto& [name, args] : calls) {
        auto answer = surface.call(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), "学习系统未初始化") << name;
    }
}

// --- memories -------------------------------------------------------------

TEST(MemoryMatchQuery, JoinsWhitespaceSeparatedWordsWithAnd) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"成本 毛利", "成本 AND 毛利"},
        {"  成本\t\n毛利  ", "成本 AND 毛利"},
        {"成本\u3000毛利", "成本 AND 毛利"},  // full-width space
        {"成本毛利", "成本毛利"},
        {"", ""},
        {" \t\u3000 ", ""},
        {"\"a OR b", "\"a AND OR AND b"},  // words go on as typed
    };
    for (const auto& [question, query] : cases) EXPECT_EQ(memory_match_query(question), query) << question;
}

TEST_F(LearningTest, SearchNeedsEveryWordAndRanksByAccessThenNewest) {
    const auto both_old = add_memory("work", "成本 毛利 控制", "2024-01-01 00:00:00");
    const auto both_new = add_memory("long_term", "毛利 与 成本", "2024-02-01 00:00:00");
    add_memory("work", "成本 only", "2024-03-01 00:00:00");
    const auto both_used = add_memory("work", "成本 毛利 旧", "2023-01-01 00:00:00", "NULL", 4);

    EXPECT_EQ(ids(find_memories(*learning_, "成本 毛利", 5)), (std::vector<std::int64_t>{both_used, both_new, both_old}));
    EXPECT_EQ(ids(find_memories(*learning_, "成本 毛利", 2)), (std::vector<std::int64_t>{both_used, both_new}));
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_used)), 6);
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_new)), 2);
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_old)), 1);
    EXPECT_TRUE(ids(find_memories(*learning_, "成本 毛利", 0)).empty());
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");
}

TEST_F(LearningTest, SearchResultCarriesTheRowAndItsJsonShape) {
    add_memory("long_term", "翻台率 提升", "2024-05-06 07:08:09", "'2030-01-01 00:00:00'");
    auto found = find_memories(*learning_, "翻台率", 3);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(to_json((*found)[0]).dump(),
              R"({"id":1,"category":"long_term","content":"翻台率 提升","keywords":[],"source":"test",)"
              R"("createdAt":"2024-05-06 07:08:09","expiresAt":"2030-01-01 00:00:00"})");
    // Re-indexing by the access counter leaves the text findable exactly once.
    EXPECT_EQ(ids(find_memories(*learning_, "翻台率", 3)).size(), 1u);
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '翻台率'"), 1);
}

TEST_F(LearningTest, EverySearchPurgesExpiredShortTermMemoriesFromTableAndIndex) {
    const auto expired = add_memory("short_term", "外卖 满减", "2024-01-01 00:00:00", "datetime('now', '-1 minute')");
    const auto current = add_memory("short_term", "外卖 满减 活动", "2024-01-01 00:00:00", "datetime('now', '+1 day')");
    const auto lasting = add_memory("short_term", "外卖 满减 长期", "2024-01-01 00:00:00", "NULL");
    const auto long_term = add_memory("long_term", "外卖 满减 经验", "2024-01-01 00:00:00", "'2000-01-01 00:00:00'");

    // An empty query finds nothing but still purges.
    EXPECT_TRUE(ids(find_memories(*learning_, " \t", 3)).empty());
    EXPECT_EQ(number("SELECT count(*) FROM memories WHERE id = " + std::to_string(expired)), 0);
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '外卖'"), 3);
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");

    auto found = ids(find_memories(*learning_, "外卖 满减", 5));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{current, lasting, long_term}));
}

TEST_F(LearningTest, UnparsableQueryFailsWithSearchError) {
    add_memory("work", "成本");
    for (const std::string query : {"\"成本", "成本 (", "a:b", "成本 AND"}) {
        auto found = find_memories(*learning_, query, 3);
        ASSERT_FALSE(found.ok()) << query;
        EXPECT_EQ(found.error().rfind("搜索记忆失败: ", 0), 0u) << found.error();
    }
    // The connection is left usable: no transaction stays open.
    EXPECT_EQ(ids(find_memories(*learning_, "成本", 3)).size(), 1u);
}

TEST_F(LearningTest, SearchMemoriesCommandReturnsAtMostFiveEntries) {
    for (int i = 0; i < 7; ++i) add_memory("work", "选址 " + std::to_string(i));
    auto answer = surface_.call("search_memories", {{"query", "选址"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer->size(), 5u);
    EXPECT_EQ((*answer)[0]["category"], "work");

    auto missing = surface_.call("search_memories", Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("query"), std::string::npos);
}

// --- guidance -------------------------------------------------------------

TEST_F(LearningTest, NoActiveRulesGiveNoSection) {
    EXPECT_EQ(build_adaptive_rules_section(*learning_), std::nullopt);
    exec("INSERT INTO dynamic_redlines (rule_text, severity, is_active) VALUES ('off', 'critical', 0)");
    EXPECT_EQ(build_adaptive_rules_section(*learning_), std::nullopt);
}

TEST_F(LearningTest, SectionShowsHintsBeforeRedLinesInFrame) {
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('红线一', 'critical')");
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('提示', 'medium')");
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('红线一', 'critical')");
    EXPECT_EQ(build_adaptive_rules_section(*learning_),
              "\n\n## 🧠 Koripan 膳策 自适应优化规则（基于真实用户反馈自动生成）\n"
              "> 以下规则由学习闭环系统根据用户反馈自动添加。每条规则都来自真实的负面案例。\n\n"
              "提示\n---\n红线一\n---\n红线一\n"
              "以上规则与静态价值观红线具有同等效力，必须严格遵守。\n");
}

}  // namespace
}  // namespace koripan::learning
