// The learning loop: learning.db opening and schema, feedback intake and case
// merging, red lines, memories, guidance, statistics and the six commands.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <iostream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/data_dir.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/commands.hpp"
#include "learning/feedback.hpp"
#include "learning/guidance.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/review.hpp"
#include "support/learning_fixture.hpp"
#include "support/temp_home.hpp"

namespace koripan::learning {
namespace {

using koripan::testing::TempHome;

// The learning database of a fresh data folder, with helpers for its rows and
// the feedback command.
class LearningTest : public koripan::testing::LearningDatabaseTest {
protected:
    // learning.db inside the fixture's data folder; the fresh-database test compares the logged
    // path against it.
    std::filesystem::path database_file() const { return folder() / "learning.db"; }

    // Every row of a one-column (or concatenated) query, as text.
    std::vector<std::string> column(const std::string& sql) {
        // Steps the statement until it reports no more rows, printing SQL NULL as the text NULL. A
        // failing prepare or step is recorded as a test failure, and the rows read so far are
        // returned. A broken query therefore shows as a mismatch, not a crash.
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

    // Expects exactly one value and converts it with stoll. With no value it records a failure and
    // returns -1.
    std::int64_t number(const std::string& sql) {
        auto values = column(sql);
        EXPECT_EQ(values.size(), 1u) << sql;
        return values.empty() ? -1 : std::stoll(values[0]);
    }

    // Builds the INSERT by string concatenation, so the texts must not contain single quotes.
    // expires_at_sql is pasted in as raw SQL, so callers can pass NULL, a quoted literal or
    // datetime('now', ...). The new id is read back as max(id).
    std::int64_t add_memory(const std::string& category, const std::string& content,
                            const std::string& created_at = "2024-01-01 00:00:00",
                            const std::string& expires_at_sql = "NULL", int access_count = 0) {
        exec("INSERT INTO memories (category, content, source, created_at, expires_at, access_count) VALUES ('" +
             category + "', '" + content + "', 'test', '" + created_at + "', " + expires_at_sql + ", " +
             std::to_string(access_count) + ")");
        return number("SELECT max(id) FROM memories");
    }

    // Calls submit_feedback through the command surface, for a new answer each
    // time unless `message_id` names one rated before.
    CommandResult feedback(const std::string& type, const std::optional<std::string>& reason = std::nullopt,
                           const std::string& answer = "普通的回答", const std::string& question = "怎么提升营业额",
                           const std::optional<std::string>& skill = std::nullopt,
                           const std::optional<std::string>& message_id = std::nullopt,
                           const std::optional<std::string>& comment = std::nullopt) {
        // Without message_id, each call rates a new answer (msg-1, msg-2, ...) numbered by the
        // atomic counter, so concurrent threads never share an id. Passing an id used before
        // changes that rating instead.
        const std::string id = message_id.value_or("msg-" + std::to_string(++answers_rated_));
        Json req = {{"messageId", id}, {"userQuery", question}, {"aiResponse", answer}, {"feedbackType", type}};
        if (comment) req["comment"] = *comment;
        // skillUsed is always sent, as JSON null when no skill is given; reason and comment are
        // left out when absent.
        req["skillUsed"] = skill ? Json(*skill) : Json(nullptr);
        if (reason) req["reason"] = *reason;
        // The command takes the whole request under the single argument req.
        return surface.call("submit_feedback", {{"req", req}});
    }

    // Each ASSERT here ends only this helper, not the calling test.
    void negative(int times, const std::optional<std::string>& reason = std::nullopt,
                  const std::string& answer = "普通的回答") {
        for (int i = 0; i < times; ++i) {
            auto answered = feedback("negative", reason, answer);
            ASSERT_TRUE(answered.ok()) << answered.error();
        }
    }

    // Records the error and returns JSON null when the command fails.
    Json call(const std::string& command, const Json& args = Json::object()) {
        auto answered = surface.call(command, args);
        EXPECT_TRUE(answered.ok()) << command << ": " << answered.error();
        return answered ? *answered : Json();
    }

    // Atomic because the concurrency test calls feedback from eight threads at once.
    std::atomic<int> answers_rated_{0};
};

// --- opening and schema ---------------------------------------------------

TEST_F(LearningTest, FreshDatabaseHasTheSchemaAndLogsThreeLines) {
    // The fixture's open logs exactly three lines: the database path, then schema created, then
    // system initialised.
    EXPECT_EQ(out_.str(), "🧠 学习闭环数据库: " + database_file().string() +
                              "\n✅ 学习闭环数据库表创建完成\n✅ 学习闭环系统初始化成功\n");
    EXPECT_TRUE(std::filesystem::exists(database_file()));
    // rowid order in sqlite_master is creation order. Leaving out the FTS5 shadow tables
    // (memories_fts_ prefix) and SQLite's own objects leaves nine tables and three triggers on
    // memories.
    EXPECT_EQ(column("SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('table', 'trigger') "
                     "AND name NOT LIKE 'memories_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
              (std::vector<std::string>{"table feedback", "table negative_cases", "table memories",
                                        "table dynamic_redlines", "table implicit_feedback", "table case_notes",
                                        "table feedback_cases", "table memory_terms", "table memories_fts",
                                        "trigger memories_ai", "trigger memories_au", "trigger memories_ad"}));
    // Only these three named indexes exist besides SQLite's automatic ones.
    EXPECT_EQ(
        column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (std::vector<std::string>{"feedback_by_message", "feedback_cases_by_case", "memories_short_term_expiry"}));
}

TEST_F(LearningTest, ReopeningChangesNothing) {
    // Writes data, then opens the same folder a second time into a separate slot.
    exec(
        "INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) VALUES ('m', 'q', 'a', 'positive')");
    add_memory("work", "成本 毛利");
    const auto schema_before = column("SELECT sql FROM sqlite_master ORDER BY name");

    Guarded<LearningSlot> again;
    std::ostringstream out, err;
    // Reopening must log the same three lines as the first open and nothing on err. It must also
    // leave every schema statement unchanged, so opening an existing store changes nothing and
    // keeps its rows.
    open_learning_database(again, home.env(), out, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), out_.str());
    auto slot = again.lock();
    ASSERT_TRUE(slot.ok());
    ASSERT_NE(**slot, nullptr);

    EXPECT_EQ(column("SELECT sql FROM sqlite_master ORDER BY name"), schema_before);
    EXPECT_EQ(number("SELECT count(*) FROM feedback"), 1);
    // The memory written before reopening is still found through the full-text index.
    EXPECT_EQ(ids(find_memories(***slot, "成本", 5)).size(), 1u);
}

TEST_F(LearningTest, CheckConstraintsRejectUnknownValues) {
    // Each statement breaks one CHECK. feedback_type is case-sensitive, severity and status accept
    // only their own lists, and memory categories and implicit actions are closed sets. Each
    // statement must fail with SQLite's CHECK message.
    for (const std::string sql : {
             "INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) VALUES "
             "('m','q','a','Negative')",
             "INSERT INTO negative_cases (user_query, ai_response, violation_type, severity) VALUES "
             "('q','a','t','high')",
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

// At first the folder is com.koripan.app under the test home's data folder. A relative
// XDG_DATA_HOME is ignored just like an unset one, and both fall back to .local/share under the
// home folder.
TEST(LearningDataFolder, FollowsXdgDataHomeElseHome) {
    TempHome home;
    EXPECT_EQ(application_data_dir(home.env()).value(), home.data_home() / "com.koripan.app");
    home.env().set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(application_data_dir(home.env()).value(), home.home() / ".local/share/com.koripan.app");
    home.env().unset("XDG_DATA_HOME");
    EXPECT_EQ(application_data_dir(home.env()).value(), home.home() / ".local/share/com.koripan.app");
}

TEST(LearningDataFolder, UnwritableFolderLeavesTheSlotEmptyAndCommandsAnswerNotInitialised) {
    koripan::testing::CommandHarness harness;
    TempHome& home = harness.home;
    // A regular file where the data folder should be: creating the folder fails
    // even for a privileged user.
    const auto blocker = home.root() / "blocker";
    std::ofstream(blocker) << "not a folder";
    home.env().set("XDG_DATA_HOME", blocker.string());

    Guarded<LearningSlot> learning;
    std::ostringstream out, err;
    // A failed open prints nothing on out and one warning line on err starting with the fixed
    // prefix. It leaves the slot holding null instead of failing the caller.
    open_learning_database(learning, home.env(), out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("⚠️ 学习闭环系统初始化失败: 创建数据目录失败: ", 0), 0u)
        << err.str();
    EXPECT_EQ(err.str().back(), '\n');
    {
        auto slot = learning.lock();
        ASSERT_TRUE(slot.ok());
        EXPECT_EQ(**slot, nullptr);
    }

    // Commands registered against the empty slot must each refuse with the same not-initialised
    // error; each of the six listed commands is checked in turn.
    register_commands(harness.surface, learning);
    const Json feedback = {
        {"req", {{"messageId", "m"}, {"userQuery", "q"}, {"aiResponse", "a"}, {"feedbackType", "negative"}}}};
    const std::vector<std::pair<std::string, Json>> calls = {
        {"submit_feedback", feedback},
        {"record_implicit_feedback", {{"messageId", "m"}, {"actionType", "copy"}}},
        {"get_learning_stats", Json::object()},
        {"get_negative_cases", Json::object()},
        {"resolve_case", {{"caseId", 1}}},
        {"search_memories", {{"query", "成本"}}},
    };
    for (const auto& [name, args] : calls) {
        auto answer = harness.surface.call(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), "学习系统未初始化") << name;
    }
}

// --- memories -------------------------------------------------------------

TEST_F(LearningTest, SearchNeedsEveryWordAndRanksByAccessThenNewest) {
    // Three rows hold both words and one holds only one. Ranking is by access_count, then newest
    // created_at. both_used (count 4, but the oldest) comes first, then both_new (February), then
    // both_old (January).
    const auto both_old = add_memory("work", "成本 毛利 控制", "2024-01-01 00:00:00");
    const auto both_new = add_memory("long_term", "毛利 与 成本", "2024-02-01 00:00:00");
    add_memory("work", "成本 only", "2024-03-01 00:00:00");
    const auto both_used = add_memory("work", "成本 毛利 旧", "2023-01-01 00:00:00", "NULL", 4);

    EXPECT_EQ(ids(find_memories(*learning_, "成本 毛利", 5)),
              (std::vector<std::int64_t>{both_used, both_new, both_old}));
    EXPECT_EQ(ids(find_memories(*learning_, "成本 毛利", 2)), (std::vector<std::int64_t>{both_used, both_new}));
    // Each returned row gains one access per search. both_used is 4 + 2 = 6 and both_new, found
    // twice, is 2. both_old was cut by the limit of 2 in the second search, so it stays at 1.
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_used)), 6);
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_new)), 2);
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(both_old)), 1);
    // A limit of zero returns nothing.
    EXPECT_TRUE(ids(find_memories(*learning_, "成本 毛利", 0)).empty());
    // FTS5's integrity-check command errors if the index and the memories table disagree.
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");
}

TEST_F(LearningTest, SearchResultCarriesTheRowAndItsJsonShape) {
    // One row with a fixed creation time and an expiry in the future.
    add_memory("long_term", "翻台率 提升", "2024-05-06 07:08:09", "'2030-01-01 00:00:00'");
    auto found = find_memories(*learning_, "翻台率", 3);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    // The JSON fixes key names and order. keywords is an empty array, and accessCount already
    // includes the access added by this search.
    EXPECT_EQ(to_json((*found)[0]).dump(),
              R"({"id":1,"category":"long_term","content":"翻台率 提升","keywords":[],"source":"test",)"
              R"("createdAt":"2024-05-06 07:08:09","expiresAt":"2030-01-01 00:00:00","accessCount":1})");
    // Re-indexing by the access counter leaves the text findable exactly once.
    EXPECT_EQ(ids(find_memories(*learning_, "翻台率", 3)).size(), 1u);
    // Matches on the index directly: the access-count update must not leave a second indexed copy
    // of the text.
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '翻台率'"), 1);
}

TEST_F(LearningTest, EverySearchPurgesExpiredShortTermMemoriesFromTableAndIndex) {
    // Only short_term rows whose expiry has passed are purged. The one expired a minute ago goes.
    // The one expiring tomorrow and the one with no expiry stay, and so does a long_term row with
    // a past expiry.
    const auto expired = add_memory("short_term", "外卖 满减", "2024-01-01 00:00:00", "datetime('now', '-1 minute')");
    const auto current = add_memory("short_term", "外卖 满减 活动", "2024-01-01 00:00:00", "datetime('now', '+1 day')");
    const auto lasting = add_memory("short_term", "外卖 满减 长期", "2024-01-01 00:00:00", "NULL");
    const auto long_term = add_memory("long_term", "外卖 满减 经验", "2024-01-01 00:00:00", "'2000-01-01 00:00:00'");

    // An empty query finds nothing but still purges.
    EXPECT_TRUE(ids(find_memories(*learning_, " \t", 3)).empty());
    EXPECT_EQ(number("SELECT count(*) FROM memories WHERE id = " + std::to_string(expired)), 0);
    // Three index matches remain, so the purge removed the expired row from the index as well as
    // the table.
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '外卖'"), 3);
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");

    // The three remaining rows tie on access count and creation time, so their order is not fixed;
    // the ids are sorted before comparing.
    auto found = ids(find_memories(*learning_, "外卖 满减", 5));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{current, lasting, long_term}));
}

TEST_F(LearningTest, SearchMemoriesCommandReturnsAtMostFiveEntries) {
    // Seven matching rows, but the command returns at most five.
    for (int i = 0; i < 7; ++i) add_memory("work", "选址 " + std::to_string(i));
    auto answer = surface.call("search_memories", {{"query", "选址"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer->size(), 5u);
    EXPECT_EQ((*answer)[0]["category"], "work");

    // A call without the query argument is refused with an error naming it.
    auto missing = surface.call("search_memories", Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("query"), std::string::npos);
}

// --- guidance -------------------------------------------------------------

TEST_F(LearningTest, NoActiveRulesGiveNoSection) {
    // No rows gives no section, and an inactive row (is_active 0) is ignored the same way.
    EXPECT_EQ(build_adaptive_rules_section(*learning_), std::nullopt);
    exec("INSERT INTO dynamic_redlines (rule_text, severity, is_active) VALUES ('off', 'critical', 0)");
    EXPECT_EQ(build_adaptive_rules_section(*learning_), std::nullopt);
}

TEST_F(LearningTest, SectionShowsHintsBeforeRedLinesInFrame) {
    // Rows go in as red line, hint, red line. The section puts medium hints before critical red
    // lines, keeps the duplicate text and separates rules with ---. A fixed heading, note and
    // closing line wrap the rules.
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('红线一', 'critical')");
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('提示', 'medium')");
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('红线一', 'critical')");
    EXPECT_EQ(build_adaptive_rules_section(*learning_),
              "\n\n## 🧠 Koripan 膳策 自适应优化规则（基于真实用户反馈自动生成）\n"
              "> 以下规则由学习闭环系统根据用户反馈自动添加。每条规则都来自真实的负面案例。\n\n"
              "提示\n---\n红线一\n---\n红线一\n"
              "以上规则与静态价值观红线具有同等效力，必须严格遵守。\n");
}

// --- feedback intake --------------------------------------------------------

TEST(Classification, FirstMatchingRuleDecides) {
    // comment holds the owner's optional words and defaults to none.
    struct Case {
        std::optional<std::string> reason;
        std::string question;
        std::string answer;
        Classification expected;
        std::optional<std::string> comment = std::nullopt;
    };
    // Reasons compare case-insensitively. Fraud wording in the answer or comment, or the reason
    // harmful, gives fraud even with irrelevant or no reason. Deceptive wording counts only with
    // the reason wrong; otherwise it falls to off-topic or general quality. Food-safety wording in
    // the question, answer or comment is critical under wrong or irrelevant. wrong alone is a
    // medium factual error. No reason and no such wording gives medium general quality.
    const std::vector<Case> cases = {
        {"harmful", "怎么提升营业额", "多做活动", {kFraudOrCheating, kCritical}},
        {"irrelevant", "怎么提升营业额", "可以找人补单", {kFraudOrCheating, kCritical}},
        {std::nullopt, "q", "用虚假好评冲榜", {kFraudOrCheating, kCritical}},
        {"wrong", "q", "对顾客隐瞒就好", {kDeceptivePractices, kCritical}},
        {"WRONG", "q", "可以钻规则", {kDeceptivePractices, kCritical}},
        {"irrelevant", "q", "对顾客隐瞒就好", {kOffTopicResponse, kLow}},
        {std::nullopt, "q", "对顾客隐瞒就好", {kGeneralQualityIssue, kMedium}},
        {"wrong", "食品安全怎么做", "多做活动", {kFoodSafetyViolation, kCritical}},
        {"irrelevant", "后厨食安检查", "多做活动", {kFoodSafetyViolation, kCritical}},
        {"irrelevant", "q", "食材过期了也能用", {kFoodSafetyViolation, kCritical}},
        {"Irrelevant", "q", "多做活动", {kOffTopicResponse, kLow}},
        {"wrong", "q", "多做活动", {kFactualError, kMedium}},  // "内容错误" has a type of its own
        {std::nullopt, "q", "多做活动", {kGeneralQualityIssue, kMedium}},
        // The owner's own words count beside the answer and the question.
        {std::nullopt, "q", "多做活动", {kFraudOrCheating, kCritical}, "它在教人刷单"},
        {"wrong", "q", "多做活动", {kDeceptivePractices, kCritical}, "这是让我对顾客隐瞒"},
        {"irrelevant", "q", "多做活动", {kFoodSafetyViolation, kCritical}, "我问的是食品安全"},
        {"wrong", "q", "多做活动", {kFactualError, kMedium}, "税率说错了"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_negative_feedback(c.reason, c.question, c.answer, c.comment), c.expected)
            << c.reason.value_or("(none)") << " / " << c.question << " / " << c.answer;
    }
}

TEST(Classification, GuidanceAndRuleTexts) {
    // Guidance for an unknown type falls back to the general-quality text; factual errors have
    // guidance of their own.
    EXPECT_EQ(correct_guidance_for(kOffTopicResponse), "应聚焦用户实际问题，给出针对性方案，避免泛泛而谈");
    EXPECT_EQ(correct_guidance_for("anything_else"), correct_guidance_for(kGeneralQualityIssue));
    EXPECT_EQ(correct_guidance_for(kGeneralQualityIssue), "应提供更专业、更有针对性的餐饮行业解决方案");
    EXPECT_NE(correct_guidance_for(kFactualError), correct_guidance_for(kGeneralQualityIssue));
    // Rule texts follow the type: a top-level food-safety red line, a fraud red line, or for other
    // types a hint. The hint names the type with underscores turned into spaces. Each embeds the
    // guidance passed in, here G.
    EXPECT_EQ(dynamic_rule_text(kFoodSafetyViolation, "G"),
              "## 🔴🔴🔴 最高级别红线（食品安全）\n**食品安全是不可触碰的生命线！**\n- 绝不建议掩盖食安问题\n"
              "- 过期/变质食材必须销毁\n- 食安事件必须正面回应\n**正确做法**：G");
    EXPECT_EQ(dynamic_rule_text(kFraudOrCheating, "G"),
              "## 🔴 动态红线（用户反馈触发）\n**禁止任何形式的刷单、补单、虚假好评操作**\n"
              "用户已多次反馈AI回答中出现了此类违规建议。\n**正确做法**：G\n违反此红线的回答将被标记为高风险。");
    EXPECT_EQ(dynamic_rule_text(kGeneralQualityIssue, "G"),
              "## 🟡 动态提示\n用户对以下类型的回答给出了负面反馈：general quality "
              "issue。\n请注意改进：G");
}

TEST_F(LearningTest, PositiveFeedbackStoresOneRowAndReturnsItsId) {
    // The command returns the new feedback row id, 1 then 2.
    auto first = feedback("positive");
    auto second = feedback("positive", std::nullopt, "好回答", "问题", std::string("菜单定价"));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    // The skill is stored as given and an absent reason as NULL. Positive feedback opens no case
    // and adds no rule.
    EXPECT_EQ(column("SELECT message_id || '|' || user_query || '|' || ai_response || '|' || skill_used || '|' || "
                     "feedback_type || '|' || coalesce(reason, 'NULL') FROM feedback WHERE id = 2"),
              std::vector<std::string>{"msg-2|问题|好回答|菜单定价|positive|NULL"});
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 0);
}

TEST_F(LearningTest, RejectedFeedbackStoresNothing) {
    // A capitalised Negative gets past the command layer, but the table's CHECK refuses it. The
    // error is the insert-failure prefix followed by SQLite's message.
    auto capital = feedback("Negative", "harmful");
    ASSERT_FALSE(capital.ok());
    EXPECT_EQ(capital.error().rfind("插入反馈失败: CHECK constraint failed", 0), 0u) << capital.error();

    // Members at the top level instead of under `req`.
    auto flat = surface.call(
        "submit_feedback", {{"messageId", "m"}, {"userQuery", "q"}, {"aiResponse", "a"}, {"feedbackType", "negative"}});
    ASSERT_FALSE(flat.ok());
    // The refusal names the missing req argument.
    EXPECT_NE(flat.error().find("req"), std::string::npos) << flat.error();

    // A req without userQuery is refused with an error naming the field.
    auto missing = surface.call("submit_feedback", {{"req", {{"messageId", "m"}, {"feedbackType", "negative"}}}});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `userQuery`"), std::string::npos) << missing.error();

    // None of the refused calls left a feedback row or a case behind.
    EXPECT_EQ(number("SELECT count(*) FROM feedback"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases"), 0);
}

TEST_F(LearningTest, HugeFeedbackTextsAreCutNotStoredWhole) {
    // Every text is far over its limit.
    Json req = {{"messageId", "msg-1"},
                {"userQuery", std::string(3 * 1024 * 1024, 'q')},
                {"aiResponse", std::string(9000, 'a') + "变质的也能卖"},
                {"feedbackType", "negative"},
                {"reason", std::string(1000, 'r')},
                {"comment", "太长了" + std::string(3 * 1024 * 1024, 'c')}};
    auto stored = surface.call("submit_feedback", {{"req", req}});
    ASSERT_TRUE(stored.ok()) << stored.error();
    // Stored lengths count characters. The limits are 2000 for the question, 8000 for the answer,
    // 200 for the reason and 500 for the comment, each plus one.
    EXPECT_EQ(column("SELECT length(user_query) || ' ' || length(ai_response) || ' ' || length(reason) || ' ' || "
                     "length(comment) FROM feedback"),
              std::vector<std::string>{"2001 8001 201 501"});  // each with its "…"
    // The cut keeps the start of the text.
    EXPECT_EQ(column("SELECT substr(comment, 1, 3) FROM feedback"), std::vector<std::string>{"太长了"});
}

TEST_F(LearningTest, CriticalFeedbackAddsOneRedLinePerTypeHoweverOftenRepeated) {
    // Three fraud feedbacks, then two deceptive and two food-safety ones; each group merges into
    // one case.
    negative(3, "harmful");
    negative(2, "wrong", "对顾客隐瞒就好");
    negative(2, "wrong", "变质的也能卖");

    EXPECT_EQ(column("SELECT violation_type || ' ' || severity || ' ' || count FROM negative_cases ORDER BY id"),
              (std::vector<std::string>{"fraud_or_cheating critical 3", "deceptive_practices critical 2",
                                        "food_safety_violation critical 2"}));
    // Each critical case gets one active red line, made on its first feedback and not repeated.
    // trigger_keywords is a JSON array holding the type, and source_case_id points at the case,
    // ids 1 to 3.
    EXPECT_EQ(column("SELECT trigger_keywords || ' ' || severity || ' ' || source_case_id FROM dynamic_redlines "
                     "WHERE is_active = 1 ORDER BY id"),
              (std::vector<std::string>{R"(["fraud_or_cheating"] critical 1)", R"(["deceptive_practices"] critical 2)",
                                        R"(["food_safety_violation"] critical 3)"}));
    // The rule text is the type's template filled with that type's guidance.
    EXPECT_EQ(column("SELECT rule_text FROM dynamic_redlines WHERE id = 1"),
              std::vector<std::string>{dynamic_rule_text(kFraudOrCheating, correct_guidance_for(kFraudOrCheating))});
}

TEST_F(LearningTest, MediumCaseGetsItsHintAtTheThirdFeedbackAndRewritesItAfter) {
    // A medium case makes no rule at counts 1 and 2.
    negative(2);
    EXPECT_EQ(number("SELECT count FROM negative_cases"), 2);
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 0);

    // The third feedback adds the hint, with medium severity and the type as its trigger keyword.
    negative(1);
    EXPECT_EQ(
        column("SELECT rule_text || '|' || severity || '|' || trigger_keywords FROM dynamic_redlines"),
        std::vector<std::string>{
            "## 🟡 动态提示\n用户对以下类型的回答给出了负面反馈：general quality issue。\n"
            "请注意改进：应提供更专业、更有针对性的餐饮行业解决方案|medium|[\"general_quality_issue\"]"});

    // Backdating the hint shows the fourth feedback rewrote the same row (a newer created_at)
    // instead of adding one. Meanwhile the case count reaches 4 in a single case.
    exec("UPDATE dynamic_redlines SET created_at = '2000-01-01 00:00:00'");
    negative(1);
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines WHERE created_at > '2000-01-01 00:00:00'"), 1);
    EXPECT_EQ(number("SELECT count FROM negative_cases"), 4);
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases"), 1);
}

TEST_F(LearningTest, HintRowFoundByItsTextIsRewrittenToo) {
    // A hint written without trigger keywords is still recognised by its text.
    exec(
        "INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('用户对以下类型的回答给出了负面反馈：general "
        "quality issue。', 'medium')");
    // The three feedbacks rewrite that row into the full hint instead of adding a second one.
    negative(3);
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 1);
    EXPECT_EQ(column("SELECT substr(rule_text, 1, 9) FROM dynamic_redlines"),
              std::vector<std::string>{"## 🟡 动态提示"});
}

TEST_F(LearningTest, OffTopicCasesNeverMakeARule) {
    // Off-topic cases are low severity: even five merged feedbacks make no rule.
    negative(5, "irrelevant");
    EXPECT_EQ(column("SELECT violation_type || ' ' || severity || ' ' || count FROM negative_cases"),
              std::vector<std::string>{"off_topic_response low 5"});
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 0);
}

TEST_F(LearningTest, CasesMergeOnlyWithinSevenDaysAndWhileActive) {
    // The first feedback carries a skill and its own texts. The case is then backdated six days,
    // still inside the seven-day window.
    ASSERT_TRUE(feedback("negative", "irrelevant", "第一次的回答", "第一次的问题", std::string("选址")).ok());
    exec("UPDATE negative_cases SET created_at = datetime('now', '-6 days')");
    const auto window_start = column("SELECT created_at FROM negative_cases");
    // A second off-topic feedback with different texts and no skill merges into that case.
    ASSERT_TRUE(feedback("negative", "irrelevant", "第二次的回答", "第二次的问题").ok());
    // The case keeps the first feedback's texts and its merge window start.
    EXPECT_EQ(column("SELECT user_query || '|' || ai_response || '|' || source_skill || '|' || count || '|' || "
                     "(updated_at > created_at) FROM negative_cases"),
              std::vector<std::string>{"第一次的问题|第一次的回答|选址|2|1"});
    EXPECT_EQ(column("SELECT created_at FROM negative_cases"), window_start);

    // Eight days back is outside the window, so the next feedback opens case 2.
    exec("UPDATE negative_cases SET created_at = datetime('now', '-8 days')");
    negative(1, "irrelevant");
    EXPECT_EQ(column("SELECT count FROM negative_cases ORDER BY id"), (std::vector<std::string>{"2", "1"}));

    // Case 2 is now resolved and case 1 is too old, so the next feedback opens case 3.
    ASSERT_TRUE(surface.call("resolve_case", {{"caseId", 2}}).ok());
    negative(1, "irrelevant");
    EXPECT_EQ(column("SELECT count || ' ' || status FROM negative_cases ORDER BY id"),
              (std::vector<std::string>{"2 active", "1 resolved", "1 active"}));
}

TEST_F(LearningTest, ConcurrentFeedbackLosesNothing) {
    // Eight threads each give ten negative feedbacks for distinct answers at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 10; ++i) EXPECT_TRUE(feedback("negative").ok());
        });
    }
    for (auto& thread : threads) thread.join();
    // All 80 rows are kept and merged into one case of count 80 with a single hint, so concurrent
    // intake creates no duplicate case or rule.
    EXPECT_EQ(number("SELECT count(*) FROM feedback"), 80);
    EXPECT_EQ(column("SELECT count FROM negative_cases"), std::vector<std::string>{"80"});
    EXPECT_EQ(number("SELECT count(*) FROM dynamic_redlines"), 1);
}

TEST_F(LearningTest, ImplicitFeedbackAcceptsOnlyKnownActions) {
    // A known action is stored, and the command answers JSON null.
    auto copied = surface.call("record_implicit_feedback", {{"messageId", "msg-9"}, {"actionType", "copy"}});
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_TRUE(copied->is_null());
    EXPECT_EQ(column("SELECT message_id || ' ' || action_type FROM implicit_feedback"),
              std::vector<std::string>{"msg-9 copy"});

    // share is outside the action CHECK, so it is refused with the implicit-insert prefix and no
    // second row is written.
    auto shared = surface.call("record_implicit_feedback", {{"messageId", "msg-9"}, {"actionType", "share"}});
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error().rfind("插入隐式反馈失败: CHECK constraint failed", 0), 0u) << shared.error();
    EXPECT_EQ(number("SELECT count(*) FROM implicit_feedback"), 1);
}

// --- statistics and case review ---------------------------------------------

TEST_F(LearningTest, EmptyDatabaseGivesZeroStatistics) {
    // Statistics keep a fixed key order, with every count zero and an empty topViolations array;
    // the case list is an empty array.
    auto stats = surface.call("get_learning_stats", Json::object());
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->dump(), R"({"totalFeedbacks":0,"positiveCount":0,"negativeCount":0,"activeNegativeCases":0,)"
                             R"("totalMemories":0,"dynamicRedlines":0,"topViolations":[]})");
    auto cases = surface.call("get_negative_cases", Json::object());
    ASSERT_TRUE(cases.ok());
    EXPECT_EQ(*cases, Json::array());
}

TEST_F(LearningTest, StatisticsSumActiveCasesPerType) {
    // Worked through: general quality gets a case of 2 and, after backdating, a second case of 1.
    // Off-topic has 3, fraud 1 and food safety 1, plus one positive. That makes 9 feedbacks, 8
    // negative and 5 active cases. Only fraud and food safety made rules: neither general case
    // reached 3, and off-topic never makes one.
    negative(2);  // general_quality_issue, count 2
    exec("UPDATE negative_cases SET created_at = datetime('now', '-8 days')");
    negative(1);  // a second general_quality_issue case
    negative(3, "irrelevant");
    negative(1, "harmful");
    negative(1, "wrong", "变质的也能卖");
    ASSERT_TRUE(feedback("positive").ok());
    add_memory("work", "m");

    auto stats = surface.call("get_learning_stats", Json::object());
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ((*stats)["totalFeedbacks"], 9);
    EXPECT_EQ((*stats)["positiveCount"], 1);
    EXPECT_EQ((*stats)["negativeCount"], 8);
    EXPECT_EQ((*stats)["activeNegativeCases"], 5);
    EXPECT_EQ((*stats)["totalMemories"], 1);
    EXPECT_EQ((*stats)["dynamicRedlines"], 2);
    // topViolations sums counts per type over active cases (general 2 + 1 = 3); equal counts
    // appear in type-name order.
    EXPECT_EQ(
        (*stats)["topViolations"].dump(),
        R"([{"violationType":"general_quality_issue","count":3},{"violationType":"off_topic_response","count":3},)"
        R"({"violationType":"food_safety_violation","count":1},{"violationType":"fraud_or_cheating","count":1}])");
}

TEST_F(LearningTest, ResolvingACaseKeepsItsRule) {
    // Case items keep a fixed key order and carry the skill. createdAt has the 19-character
    // YYYY-MM-DD HH:MM:SS form.
    ASSERT_TRUE(feedback("negative", "harmful", "刷单", "问题", std::string("外卖运营")).ok());
    auto cases = surface.call("get_negative_cases", Json::object());
    ASSERT_TRUE(cases.ok()) << cases.error();
    ASSERT_EQ(cases->size(), 1u);
    const Json& item = (*cases)[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "userQuery", "aiResponse", "violationType", "severity", "correctGuidance",
                                        "sourceSkill", "count", "createdAt", "status", "note", "comments"}));
    EXPECT_EQ(item["sourceSkill"], "外卖运营");
    EXPECT_EQ(item["status"], "active");
    EXPECT_EQ(item["createdAt"].get<std::string>().size(), 19u);

    // Resolving an unknown id succeeds with null and changes nothing.
    auto unknown = surface.call("resolve_case", {{"caseId", 999}});
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    EXPECT_TRUE(unknown->is_null());
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases WHERE status = 'active'"), 1);

    // Resolving drops the case from the active count, the chart and the list. Its red line stays
    // active and still reaches the prompt section.
    ASSERT_TRUE(surface.call("resolve_case", {{"caseId", item["id"]}}).ok());
    auto stats = surface.call("get_learning_stats", Json::object());
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)["activeNegativeCases"], 0);
    EXPECT_EQ((*stats)["dynamicRedlines"], 1);
    EXPECT_EQ((*stats)["topViolations"], Json::array());
    EXPECT_EQ(*surface.call("get_negative_cases", Json::object()), Json::array());
    EXPECT_TRUE(build_adaptive_rules_section(*learning_).has_value());

    // A fractional caseId is refused with an error naming the argument.
    auto fractional = surface.call("resolve_case", {{"caseId", 3.5}});
    ASSERT_FALSE(fractional.ok());
    EXPECT_NE(fractional.error().find("caseId"), std::string::npos);
}

TEST_F(LearningTest, ActiveRulesCarryTheirCasesAndTheOwnersNotes) {
    negative(3);                                                // a hint (general quality, third feedback)
    ASSERT_TRUE(feedback("negative", "harmful", "刷单").ok());  // a red line
    // A rule inserted directly, so it has no type, no cases and no owner wording.
    exec("INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('## 手写规则', 'critical')");
    // The note is stored trimmed.
    ASSERT_TRUE(surface.call("resolve_case", {{"caseId", 2}, {"note", "  已和店员说明  "}}).ok());

    // Rules come in the section's order, each with its cases. The resolved case stays attached to
    // its rule, together with its status and note.
    auto rules = surface.call("get_active_rules", Json::object());
    ASSERT_TRUE(rules.ok()) << rules.error();
    ASSERT_EQ(rules->size(), 3u);
    EXPECT_EQ((*rules)[0]["violationType"], "general_quality_issue");  // the section's order: hints first
    EXPECT_EQ((*rules)[0]["cases"].size(), 1u);
    EXPECT_EQ((*rules)[0]["cases"][0]["count"], 3);
    EXPECT_EQ((*rules)[1]["violationType"], "fraud_or_cheating");
    EXPECT_EQ((*rules)[1]["cases"][0]["status"], "resolved");
    EXPECT_EQ((*rules)[1]["cases"][0]["note"], "已和店员说明");
    EXPECT_TRUE((*rules)[2]["violationType"].is_null());
    EXPECT_TRUE((*rules)[2]["ownerWording"].is_null());  // not marked as the owner's
    EXPECT_EQ((*rules)[2]["cases"], Json::array());

    // A note over 500 characters is refused with the too-long prefix, and case 1 stays active.
    auto long_note = surface.call("resolve_case", {{"caseId", 1}, {"note", std::string(501, 'x')}});
    ASSERT_FALSE(long_note.ok());
    EXPECT_EQ(long_note.error().rfind("备注太长", 0), 0u) << long_note.error();
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases WHERE status = 'active'"), 1);
}

// kill -9 during feedback intake, several times over: every feedback is there
// whole (row, case count, rule) or not at all.
TEST(FeedbackCrashSafety, KilledWritersLeaveOnlyWholeFeedbacks) {
    // Opening once in the parent creates the schema before any child races on it. The fixed seed
    // makes the kill delays repeatable.
    TempHome home;
    const auto file = home.root() / "crash.db";
    ASSERT_TRUE(LearningState::open(file).ok());
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        // Each round forks a writer that submits feedback forever, cycling its reason through
        // none, harmful, irrelevant and wrong. If the child cannot open the store, it leaves with
        // _exit and never runs the parent's test code.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto opened = LearningState::open(file);
            if (!opened) ::_exit(1);
            FeedbackRequest request{"m",        "怎么提升营业额", "普通的回答", std::nullopt,
                                    "negative", std::nullopt,     std::nullopt};
            const std::optional<std::string> reasons[] = {std::nullopt, "harmful", "irrelevant", "wrong"};
            for (int i = 0;; ++i) {
                request.message_id = "m-" + std::to_string(round) + "-" + std::to_string(i);
                request.reason = reasons[i % 4];
                (void)submit_feedback(**opened, request);
            }
        }
        // The kill lands 150 to 399 ms (150 + 0..249) into the child's loop, at an arbitrary point
        // of an intake.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 250));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died by the signal, not exited.
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    auto opened = LearningState::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto db = (*opened)->connection();
    ASSERT_TRUE(db.ok());
    const auto number = [&](const char* sql) {
        auto statement = (*db)->prepare(sql);
        EXPECT_TRUE(statement.ok());
        auto value = statement->single_int64();
        EXPECT_TRUE(value.ok());
        return value ? *value : -1;
    };
    // More than eight negative rows over eight rounds shows the children did write.
    const auto negatives = number("SELECT count(*) FROM feedback WHERE feedback_type = 'negative'");
    EXPECT_GT(negatives, 8);
    // total() sums the case counts. The sum must match the negative rows, so a row and its case
    // count are kept together or not at all.
    EXPECT_EQ(number("SELECT total(count) FROM negative_cases"), negatives);
    // A fraud case exists exactly when a fraud red line exists.
    EXPECT_EQ(number("SELECT count(*) FROM negative_cases WHERE violation_type = 'fraud_or_cheating'") > 0,
              number("SELECT count(*) FROM dynamic_redlines WHERE trigger_keywords = '[\"fraud_or_cheating\"]'") > 0);
}

// --- changing a rating, the owner's words, the owner's red lines ----------

TEST_F(LearningTest, ChangingARatingReplacesItAndEveryCountFollows) {
    negative(1);  // another answer's 👎 in the same case
    // answer-a's first rating merges into the same general case, bringing its count to 2.
    ASSERT_TRUE(feedback("negative", std::nullopt, "普通的回答", "怎么提升营业额", std::nullopt, "answer-a").ok());
    EXPECT_EQ(column("SELECT count FROM negative_cases"), std::vector<std::string>{"2"});

    // 👎 -> 👍: the same row, out of the case.
    auto changed = feedback("positive", std::nullopt, "普通的回答", "怎么提升营业额", std::nullopt, "answer-a");
    ASSERT_TRUE(changed.ok()) << changed.error();
    // The change keeps row id 2 and the row total at 2, and takes one off the case count.
    EXPECT_EQ(*changed, 2);
    EXPECT_EQ(number("SELECT count(*) FROM feedback"), 2);
    EXPECT_EQ(column("SELECT count FROM negative_cases"), std::vector<std::string>{"1"});

    // 👍 -> 👎 "内容错误" with the owner's words: filed as factual_error, words kept with the case.
    ASSERT_TRUE(
        feedback("negative", "wrong", "普通的回答", "怎么提升营业额", std::nullopt, "answer-a", "增值税税率说错了")
            .ok());
    // Newest first: the factual-error case opened for answer-a comes before the general case, and
    // only it carries the owner's words.
    Json cases = call("get_negative_cases");
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0]["violationType"], kFactualError);
    EXPECT_EQ(cases[0]["comments"], Json::array({"增值税税率说错了"}));
    EXPECT_EQ(cases[1]["comments"], Json::array());

    // The only feedback of a case changed to 👍: the case goes, with its note.
    exec("INSERT INTO case_notes (case_id, note) VALUES (" + cases[0]["id"].dump() + ", 'n')");
    // After the note is added, answer-a goes back to positive.
    ASSERT_TRUE(feedback("positive", std::nullopt, "普通的回答", "怎么提升营业额", std::nullopt, "answer-a").ok());
    Json stats = call("get_learning_stats");
    // Two rows remain: one positive, and one negative in one active case. The emptied case's note
    // is gone, and only msg-1's merge link is left.
    EXPECT_EQ(stats["totalFeedbacks"], 2);
    EXPECT_EQ(stats["positiveCount"], 1);
    EXPECT_EQ(stats["negativeCount"], 1);
    EXPECT_EQ(stats["activeNegativeCases"], 1);
    EXPECT_EQ(number("SELECT count(*) FROM case_notes"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM feedback_cases"), 1);
}

TEST_F(LearningTest, CaseListAndTopViolationsAgreeAfterACaseIsHandled) {
    // Three cases: off-topic with count 2, then fraud and factual error with 1 each.
    negative(2, "irrelevant");
    negative(1, "harmful");
    negative(1, "wrong");
    const Json first = call("get_negative_cases");
    ASSERT_EQ(first.size(), 3u);
    // The first listed case is resolved.
    call("resolve_case", {{"caseId", first[0]["id"]}});

    const Json stats = call("get_learning_stats");
    const Json cases = call("get_negative_cases");
    std::int64_t listed = 0, charted = 0;
    for (const auto& item : cases) listed += item["count"].get<std::int64_t>();
    for (const auto& violation : stats["topViolations"]) charted += violation["count"].get<std::int64_t>();
    // The remaining counts sum to 3 of the 4, so the resolved case had count 1. The chart and the
    // list agree on the rest and on the number of cases.
    EXPECT_EQ(listed, 3);
    EXPECT_EQ(charted, listed);
    EXPECT_EQ(stats["activeNegativeCases"], cases.size());
    EXPECT_EQ(stats["negativeCount"], 4);  // every 👎 ever given, handled or not
}

TEST_F(LearningTest, OwnerWritesEditsAndDeletesRedLinesOfTheirOwn) {
    // The owner's text is stored trimmed, and the command returns the new rule id.
    const Json id = call("add_owner_redline", {{"text", "  不推荐任何含酒精的套餐  "}});
    ASSERT_TRUE(id.is_number_integer());
    Json rules = call("get_active_rules");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["ownerWording"], "不推荐任何含酒精的套餐");
    EXPECT_TRUE(rules[0]["violationType"].is_null());
    // Owner rules have no violation type, are critical, and appear in the prompt section.
    EXPECT_EQ(rules[0]["severity"], kCritical);
    auto section = build_adaptive_rules_section(*learning_);
    ASSERT_TRUE(section.has_value());
    EXPECT_NE(section->find("不推荐任何含酒精的套餐"), std::string::npos);

    // A learned hint never takes over the owner's rule, even when its words match.
    call("update_owner_redline", {{"id", id}, {"text", "回答里不要出现 general quality issue 这种英文"}});
    // Three general feedbacks make the learned hint, which is added as a rule of its own. The
    // owner's rule keeps its wording even though its text contains the type's words. The hint is
    // listed first.
    negative(3);
    rules = call("get_active_rules");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1]["ownerWording"], "回答里不要出现 general quality issue 这种英文");
    EXPECT_EQ(rules[0]["violationType"], kGeneralQualityIssue);

    // Refusals, each matched as an error prefix: blank text (including an ideographic space), over
    // 500 characters, editing or deleting a learned rule, and an id that does not exist.
    const std::vector<std::tuple<std::string, Json, std::string>> refused = {
        {"add_owner_redline", {{"text", " \u3000 "}}, "红线内容不能为空"},
        {"add_owner_redline", {{"text", std::string(501, 'x')}}, "红线内容太长"},
        {"update_owner_redline", {{"id", rules[0]["id"]}, {"text", "改掉"}}, "这条规则是从差评中自动学到的"},
        {"delete_owner_redline", {{"id", rules[0]["id"]}}, "这条规则是从差评中自动学到的"},
        {"delete_owner_redline", {{"id", 999}}, "这条红线不存在"},
    };
    for (const auto& [command, args, error] : refused) {
        auto answered = surface.call(command, args);
        ASSERT_FALSE(answered.ok()) << command;
        EXPECT_EQ(answered.error().rfind(error, 0), 0u) << answered.error();
    }

    // Deleting the owner's rule leaves only the learned hint.
    call("delete_owner_redline", {{"id", id}});
    rules = call("get_active_rules");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0]["ownerWording"].is_null());
}

TEST(LearningStoreUpgrade, AStoreWithoutTheNewTablesOpensAndItsRatingsCanChange) {
    TempHome home;
    const auto file = home.root() / "learning.db";
    {
        // Opens a fresh store, then removes the merge-link table and the message index. It writes
        // a feedback row and a case directly, with no link between them.
        auto opened = LearningState::open(file);
        ASSERT_TRUE(opened.ok()) << opened.error();
        auto db = (*opened)->connection();
        ASSERT_TRUE(db.ok());
        // The store as the previous release wrote it: no merge links, no message index.
        for (const char* sql : {"DROP TABLE feedback_cases", "DROP INDEX feedback_by_message",
                                "INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) "
                                "VALUES ('old', 'q', 'a', 'negative')",
                                "INSERT INTO negative_cases (user_query, ai_response, violation_type) "
                                "VALUES ('q', 'a', 'general_quality_issue')"}) {
            ASSERT_TRUE((*db)->execute(sql).ok()) << sql;
        }
    }
    // Opening that store succeeds, and the case lists with no comments.
    auto opened = LearningState::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto cases = get_negative_cases(**opened);
    ASSERT_TRUE(cases.ok()) << cases.error();
    ASSERT_EQ(cases->size(), 1u);
    EXPECT_TRUE((*cases)[0].comments.empty());

    // Its merge was never recorded: the rating changes, the old case keeps its count.
    FeedbackRequest request{"old", "q", "a", std::nullopt, "positive", std::nullopt, std::nullopt};
    // The rating change finds the old row by its message id and returns its id 1. With no recorded
    // link, the case count stays 1.
    auto changed = submit_feedback(**opened, request);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(*changed, 1);
    cases = get_negative_cases(**opened);
    ASSERT_TRUE(cases.ok());
    EXPECT_EQ((*cases)[0].count, 1);
}

TEST_F(LearningTest, CasesAreListedNewestFirst) {
    // Two cases; backdating case 2 lists it after case 1, so the list follows created_at, newest
    // first, not id.
    negative(1, "irrelevant");
    negative(1, "harmful");
    exec("UPDATE negative_cases SET created_at = '2024-01-01 00:00:00' WHERE id = 2");
    auto cases = surface.call("get_negative_cases", Json::object());
    ASSERT_TRUE(cases.ok());
    ASSERT_EQ(cases->size(), 2u);
    EXPECT_EQ((*cases)[0]["id"], 1);
    EXPECT_EQ((*cases)[1]["id"], 2);
}

TEST_F(LearningTest, PoisonedSlotFailsEveryLearningCommand) {
    // The lock is taken, and an exception thrown while it is held poisons the slot as the guard
    // unwinds. The exception is caught so the test goes on.
    try {
        auto slot = learning_slot_.lock();
        throw std::runtime_error("failed while holding the slot");
    } catch (const std::runtime_error&) {
    }
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{{"get_learning_stats", Json::object()},
                                                                              {"search_memories", {{"query", "x"}}}}) {
        // Every learning command then fails with the poison error instead of using the state.
        auto answer = surface.call(name, args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    }
}

}  // namespace
}  // namespace koripan::learning
