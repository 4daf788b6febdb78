// Conversation history: history.db opening, migrations and refusals, the
// commands per account, Chinese search, export and import.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <iostream>

#include <fstream>
#include <sstream>
#include <string>

#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "common/utf8.hpp"
#include "history/commands.hpp"
#include "history/history_service.hpp"
#include "history/records.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/command_harness.hpp"

namespace koripan::history {
namespace {

namespace fs = std::filesystem;

// Tests the conversation-history commands through a CommandSurface over a HistoryService opened on
// a fresh temporary folder, and also HistoryStore and the record helpers directly. The HistoryTest
// fixture opens the service, registers the commands and signs account-a in by editing the shared
// ProcessState, so tests switch accounts with sign_in and sign_out between calls. reopen()
// rebuilds the service and surface over the same folder, as after a restart. Error cases read the
// text from call_error, which keeps the ErrorCode in last_code_. sql_on prepares or inspects
// database files with plain SQLite, outside the service, for the opening tests on newer,
// unreadable, read-only and older files.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "koripan-history-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file as bytes, so a test can show that a file was left unchanged.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Runs one SQL text on a database file outside the program.
std::string sql_on(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    auto collect = [](void* target, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(target);
        for (int i = 0; i < columns; ++i)
            text += std::string(values[i] ? values[i] : "NULL") + (i + 1 < columns ? "|" : "\n");
        return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), collect, &out, &error) != SQLITE_OK) {
        out = std::string("error: ") + (error ? error : "");
        sqlite3_free(error);
    }
    // Closing the connection here leaves the file free for the service to open afterwards.
    sqlite3_close(db);
    return out;
}

// Every message carries the same timestamp, so ordering in these tests comes from save order, not
// from message times.
Json message(const std::string& id, const std::string& role, const std::string& content) {
    return Json{{"id", id}, {"role", role}, {"content", content}, {"timestamp", "2026-05-01T08:00:00.000Z"}};
}

Json conversation(const std::string& id, const std::string& title, Json messages = Json::array()) {
    return Json{
        {"id", id}, {"title", title}, {"createdAt", "2026-05-01T08:00:00.000Z"}, {"messages", std::move(messages)}};
}

// A data folder with history opened the way the startup hook opens it, the
// commands registered, and a way to sign accounts in and out.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    // The service's console lines go to a local stream and are dropped, while its errors go to
    // err_. The surface is rebuilt so that its commands use the new service.
    void reopen() {
        service_ = std::make_shared<HistoryService>();
        std::ostringstream out;
        service_->open(folder_.path(), out, err_);
        surface_ = std::make_unique<CommandSurface>(state_, events_, runtime_, env_, *http_, console_);
        register_commands(*surface_, service_);
        sign_in("account-a");
    }

    // The commands take the account from current_user in the shared app state, so switching
    // accounts means rewriting it under the state's lock.
    void sign_in(const std::string& id) {
        auto app = state_.app_state.lock();
        ASSERT_TRUE(app.ok());
        (*app)->is_authenticated = true;
        (*app)->current_user = UserInfo{id, id + "@shop.cn", id, std::nullopt, "0"};
    }

    void sign_out() {
        auto app = state_.app_state.lock();
        ASSERT_TRUE(app.ok());
        (*app)->is_authenticated = false;
        (*app)->current_user.reset();
    }

    // A failure is reported but does not stop the test; a null Json is returned instead.
    Json call(const std::string& name, Json args = Json::object()) {
        auto result = surface_->call(name, std::move(args));
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        return result ? *result : Json();
    }

    // The error text; its code is kept in last_code_.
    std::string call_error(const std::string& name, Json args = Json::object()) {
        // If the command unexpectedly succeeds, last_code_ becomes kInternal and the text is
        // empty, so later checks on either one fail too.
        auto result = surface_->call(name, std::move(args));
        EXPECT_FALSE(result.ok()) << name << " answered " << (result ? result->dump() : "");
        last_code_ = result ? ErrorCode::kInternal : result.error_code();
        return result ? "" : result.error();
    }

    Json save(Json conversation) { return call("save_conversation", {{"conversation", std::move(conversation)}}); }

    // Collects the ids of one listing page in the order returned.
    std::vector<std::string> listed_ids(Json args = Json::object()) {
        std::vector<std::string> ids;
        const Json page = call("list_conversations", std::move(args));
        for (const auto& item : page["items"]) ids.push_back(item["id"]);
        return ids;
    }

    fs::path database() const { return folder_.path() / "history.db"; }

    TempFolder folder_;
    FixedEnvironment env_;
    std::unique_ptr<http::Client> http_ = http::make_curl_client();
    ProcessState state_;
    EventBus events_;
    Runtime runtime_{1, 2};
    std::shared_ptr<HistoryService> service_;
    std::ostringstream console_;
    std::unique_ptr<CommandSurface> surface_;
    std::ostringstream err_;
    ErrorCode last_code_ = ErrorCode::kInternal;
};

TEST_F(HistoryTest, EveryCommandNeedsASignedInAccount) {
    // Every command, history_status included, refuses with 请先登录 and kNotSignedIn while no one is
    // signed in.
    sign_out();
    const std::vector<std::pair<std::string, Json>> calls = {
        {"list_conversations", Json::object()},
        {"get_conversation", {{"id", "x"}}},
        {"save_conversation", {{"conversation", conversation("x", "标题")}}},
        {"delete_conversation", {{"id", "x"}}},
        {"rename_conversation", {{"id", "x"}, {"title", "新"}}},
        {"export_conversation", {{"id", "x"}, {"format", "markdown"}}},
        {"export_all", Json::object()},
        {"import_conversations", {{"json", R"({"conversations":[]})"}}},
        {"history_status", Json::object()},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_EQ(call_error(name, args), "请先登录") << name;
        EXPECT_EQ(last_code_, ErrorCode::kNotSignedIn) << name;
    }
}

TEST_F(HistoryTest, AccountsSeeAndChangeOnlyTheirOwnConversations) {
    save(conversation("task_a", "A 的菜单", Json::array({message("m1", "user", "宫保鸡丁怎么定价")})));
    sign_in("account-b");
    EXPECT_EQ(call("list_conversations")["total"], 0);
    EXPECT_TRUE(listed_ids({{"query", "宫保鸡丁"}}).empty());
    sign_in("account-a");
    // Queries holding a NUL byte match nothing, even for the owner: one bare NUL, "宫" plus NUL (4
    // bytes), and NUL plus "鸡丁" (7 bytes).
    for (const std::string& query : {std::string("\0", 1), std::string("宫\0", 4), std::string("\0鸡丁", 7)}) {
        EXPECT_EQ(call("list_conversations", {{"query", query}})["total"], 0) << query.size();
    }
    sign_in("account-b");
    // Another account's conversation reads as not found, the same as one that does not exist.
    EXPECT_EQ(call_error("get_conversation", {{"id", "task_a"}}), "对话不存在或已被删除");
    EXPECT_EQ(last_code_, ErrorCode::kNotFound);
    EXPECT_EQ(call_error("rename_conversation", {{"id", "task_a"}, {"title", "抢走"}}), "对话不存在或已被删除");
    EXPECT_EQ(call_error("export_conversation", {{"id", "task_a"}, {"format", "json"}}), "对话不存在或已被删除");
    EXPECT_EQ(call_error("delete_conversation", {{"id", "task_a"}}), "对话不存在或已被删除");
    // Saving under an id that another account already holds is refused with kConflict instead of
    // overwriting it.
    EXPECT_NE(call_error("save_conversation", {{"conversation", conversation("task_a", "覆盖")}}), "");
    EXPECT_EQ(last_code_, ErrorCode::kConflict);
    // export_all returns the export document as a JSON string, which has to be parsed again.
    EXPECT_EQ(Json::parse(call("export_all").get<std::string>())["conversations"].size(), 0u);

    sign_in("account-a");
    const Json kept = call("get_conversation", {{"id", "task_a"}});
    EXPECT_EQ(kept["title"], "A 的菜单");
    EXPECT_EQ(kept["messages"][0]["content"], "宫保鸡丁怎么定价");
}

TEST_F(HistoryTest, ARestartGivesBackEveryMemberThatWasSaved) {
    Json answer = message("m2", "assistant", "## 成本\n毛利率 65%");
    answer["reasoning"] = "先算食材成本";
    answer["thinkingSteps"] = Json::array(
        {{{"stepType", "analysis"}, {"title", "分析"}, {"content", "定价"}, {"icon", "🔍"}, {"durationMs", 0}}});
    answer["skillName"] = "菜单定价";
    answer["model"] = "deepseek-v3";
    answer["tokensUsed"] = 321;
    answer["rating"] = "positive";
    answer["isThinkingComplete"] = true;
    answer["stopped"] = true;
    answer["toolsUsed"] = Json::array({{{"tool", "cost_calculator"}, {"result", {{"margin", "65%"}}}}});
    Json sent = conversation("task_1", "定价", Json::array({message("m1", "user", "怎么定价"), answer}));
    sent["expert"] = "menu-engineer";
    sent["pinned"] = true;
    const Json saved = save(sent);
    EXPECT_EQ(saved["id"], "task_1");
    ASSERT_TRUE(parse_iso_time(saved["updatedAt"].get<std::string>()).has_value());

    // Both are dropped before reopen so the first service's database is closed before the second
    // opens it.
    service_.reset();
    surface_.reset();
    reopen();
    const Json back = call("get_conversation", {{"id", "task_1"}});
    Json expected = sent;
    expected["updatedAt"] = saved["updatedAt"];
    // A message saved without reasoning, model or rating comes back with those members as null.
    expected["messages"][0]["reasoning"] = nullptr;
    expected["messages"][0]["model"] = nullptr;
    expected["messages"][0]["rating"] = nullptr;
    // Members compared regardless of order.
    EXPECT_EQ(SortedJson::parse(back.dump()), SortedJson::parse(expected.dump()));
}

TEST_F(HistoryTest, ASaveReplacesTheWholeMessageList) {
    save(conversation(
        "t", "x",
        Json::array({message("1", "user", "一"), message("2", "assistant", "二"), message("3", "user", "三")})));
    save(conversation("t", "x", Json::array({message("1", "user", "一"), message("2", "assistant", "改过的回答")})));
    const Json back = call("get_conversation", {{"id", "t"}});
    ASSERT_EQ(back["messages"].size(), 2u);
    EXPECT_EQ(back["messages"][1]["content"], "改过的回答");
    // The search index follows the replacement: the dropped third message and the old second
    // answer no longer match.
    EXPECT_TRUE(listed_ids({{"query", "三"}}).empty());
    EXPECT_TRUE(listed_ids({{"query", "二"}}).empty());
    EXPECT_EQ(listed_ids({{"query", "改过的"}}), std::vector<std::string>{"t"});

    // A message with role "system" is refused with an error that mentions role.
    EXPECT_NE(call_error("save_conversation",
                         {{"conversation", conversation("t", "x", Json::array({message("1", "system", "?")}))}})
                  .find("role"),
              std::string::npos);
    // The refused save left the stored two-message list as it was.
    EXPECT_EQ(call("get_conversation", {{"id", "t"}})["messages"].size(), 2u);
}

// The page sends its last state as it goes away, beside a save still on its
// way; whichever reaches the database last, the later state stays.
TEST_F(HistoryTest, ASaveThatCameInEarlierNeverUndoesALaterOne) {
    auto store = service_->store();
    ASSERT_TRUE(store.ok());
    const auto stored = [](const Json& json) {
        auto decoded = decode_conversation(json, false);
        EXPECT_TRUE(decoded.ok()) << decoded.error();
        return *decoded;
    };
    const auto partial = stored(
        conversation("t", "问题", Json::array({message("q", "user", "问题"), message("a", "assistant", "一半")})));
    const auto complete = stored(conversation(
        "t", "问题", Json::array({message("q", "user", "问题"), message("a", "assistant", "完整的回答")})));
    // The tickets are taken in arrival order. The later one is saved first, so the earlier save
    // arrives at the store afterwards and must be skipped.
    const auto earlier = (*store)->arrival_ticket();
    const auto later = (*store)->arrival_ticket();
    auto written = (*store)->save("account-a", complete, later);
    ASSERT_TRUE(written.ok()) << written.error();
    auto skipped = (*store)->save("account-a", partial, earlier);
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    // The skipped save answers with the same result as the write that beat it.
    EXPECT_EQ(*skipped, *written);
    EXPECT_EQ(call("get_conversation", {{"id", "t"}})["messages"][1]["content"], "完整的回答");
    // Any save that comes in afterwards is written as usual.
    save(conversation("t", "问题", Json::array({message("q", "user", "问题")})));
    EXPECT_EQ(call("get_conversation", {{"id", "t"}})["messages"].size(), 1u);
}

TEST_F(HistoryTest, ListsNewestFirstInPages) {
    for (int i = 0; i < 5; ++i) save(conversation("t" + std::to_string(i), "对话" + std::to_string(i)));
    // Saving t1 again makes it the newest, giving the order t1, t4, t3, t2, t0.
    save(conversation("t1", "对话1 又问了一次"));
    EXPECT_EQ(listed_ids({{"limit", 2}}), (std::vector<std::string>{"t1", "t4"}));
    EXPECT_EQ(listed_ids({{"limit", 2}, {"offset", 2}}), (std::vector<std::string>{"t3", "t2"}));
    // Offset 4 with limit 2 gives the last item, while total still counts all five.
    const Json page = call("list_conversations", {{"limit", 2}, {"offset", 4}});
    EXPECT_EQ(page["total"], 5);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["id"], "t0");
    // A conversation without messages lists messageCount 0 and a null snippet.
    EXPECT_EQ(page["items"][0]["messageCount"], 0);
    EXPECT_TRUE(page["items"][0]["snippet"].is_null());

    // Renaming trims ASCII spaces, the ideographic space U+3000 and the no-break space U+00A0, and
    // makes t0 the newest again.
    call("rename_conversation", {{"id", "t0"}, {"title", " \u3000改名后\u00a0 "}});
    EXPECT_EQ(listed_ids({{"limit", 1}}), std::vector<std::string>{"t0"});
    EXPECT_EQ(call("get_conversation", {{"id", "t0"}})["title"], "改名后");
    // A title made only of such spaces is refused.
    for (const char* blank : {"  ", "\u3000\u00a0"}) {
        EXPECT_EQ(call_error("rename_conversation", {{"id", "t0"}, {"title", blank}}), "对话标题不能为空");
    }
    // A query of spaces alone, full-width ones too, lists everything.
    EXPECT_EQ(call("list_conversations", {{"query", " \u3000"}})["total"], 5);
    call("delete_conversation", {{"id", "t0"}});
    EXPECT_EQ(call("list_conversations")["total"], 4);
}

TEST_F(HistoryTest, FindsChineseSubstringsWithASnippet) {
    std::string long_answer;
    for (int i = 0; i < 200; ++i) long_answer += "关于门店运营的一些建议。";
    long_answer += "招牌菜宫保鸡丁的成本约十二元";
    for (int i = 0; i < 50; ++i) long_answer += "更多内容。";
    save(conversation("hit", "晚市菜单",
                      Json::array({message("q", "user", "招牌菜怎么定价"), message("a", "assistant", long_answer)})));
    save(conversation("title", "宫保鸡丁专题"));
    save(conversation("other", "外卖", Json::array({message("q", "user", "保鸡 100% 满减_活动")})));
    sign_in("account-b");
    save(conversation("b", "宫保鸡丁", Json::array({message("q", "user", "宫保鸡丁")})));
    sign_in("account-a");

    const Json found = call("list_conversations", {{"query", "宫保鸡丁"}});
    // The count includes the title match but not account-b's conversation.
    EXPECT_EQ(found["total"], 2);
    ASSERT_EQ(found["items"].size(), 2u);
    std::map<std::string, std::string> snippets;
    for (const auto& item : found["items"]) snippets[item["id"]] = item["snippet"];
    ASSERT_EQ(snippets.count("hit"), 1u);
    EXPECT_NE(snippets["hit"].find("宫保鸡丁的成本"), std::string::npos) << snippets["hit"];
    // The hit lies about 2400 characters into the answer, so the snippet starts with "…" and keeps
    // fewer than 80 code points around the match.
    EXPECT_EQ(snippets["hit"].rfind("…", 0), 0u);
    EXPECT_LT(utf8_length(snippets["hit"]), 80u);
    EXPECT_EQ(snippets["title"], "宫保鸡丁专题");

    // Shorter queries too; LIKE's wildcards are taken literally.
    EXPECT_EQ(listed_ids({{"query", "保鸡"}}).size(), 3u);
    EXPECT_EQ(listed_ids({{"query", "%"}}), std::vector<std::string>{"other"});
    EXPECT_EQ(listed_ids({{"query", "_活"}}), std::vector<std::string>{"other"});
    // Query syntax of the index is taken literally too.
    EXPECT_TRUE(listed_ids({{"query", "\"宫保 OR 外卖\""}}).empty());
    EXPECT_EQ(listed_ids({{"query", "100% 满减"}}), std::vector<std::string>{"other"});

    call("delete_conversation", {{"id", "hit"}});
    EXPECT_EQ(listed_ids({{"query", "宫保鸡丁的成本"}}).size(), 0u);
    service_.reset();
    surface_.reset();
    // With the service closed, each FTS table runs its own integrity-check, and an error would
    // replace the output with "error: …". The count of 2 covers every account: "title" has no
    // messages, "other" has 1, account-b's has 1, and the deleted "hit" left none.
    EXPECT_EQ(sql_on(database(),
                     "INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check');"
                     "INSERT INTO conversations_fts (conversations_fts) VALUES ('integrity-check');"
                     "SELECT count(*) FROM messages"),
              "2\n");
}

TEST_F(HistoryTest, SeveralWordsFindConversationsHoldingAllOfThemWithReadableSnippets) {
    const std::string answer =
        "## 排班建议\n\n| 时段 | 人数 |\n|---|---|\n| **晚市** | 3 |\n\n"
        "- 周末晚市多排一名`服务员`，见[排班表](https://example.com/x)";
    // "both" has 排班 in its title and 周末 in its answer, so words may match in different parts of
    // one conversation.
    save(conversation("both", "排班",
                      Json::array({message("q", "user", "周末怎么排"), message("a", "assistant", answer)})));
    save(conversation("weekend", "周末活动", Json::array({message("q", "user", "周末做什么促销")})));

    EXPECT_EQ(listed_ids({{"query", "周末 排班"}}), std::vector<std::string>{"both"});
    // An ideographic space separates words just as an ASCII space does.
    EXPECT_EQ(listed_ids({{"query", "服务员\u3000周末"}}), std::vector<std::string>{"both"});
    // "weekend" lacks 排班, so every word must be present.
    EXPECT_EQ(listed_ids({{"query", "周末 促销"}}), std::vector<std::string>{"weekend"});
    EXPECT_TRUE(listed_ids({{"query", "周末 外卖"}}).empty());
    // Single characters are not indexed: the walk applies the same rule.
    EXPECT_EQ(listed_ids({{"query", "晚 服"}}), std::vector<std::string>{"both"});

    const Json found = call("list_conversations", {{"query", "晚市 服务员"}});
    ASSERT_EQ(found["items"].size(), 1u);
    const std::string snippet = found["items"][0]["snippet"];
    // The snippet drops markdown marks, table pipes and link targets, keeping the link text.
    for (const char* mark : {"**", "|", "##", "`", "](", "https"}) {
        EXPECT_EQ(snippet.find(mark), std::string::npos) << mark << " in " << snippet;
    }
    EXPECT_NE(snippet.find("周末晚市多排一名服务员，见排班表"), std::string::npos) << snippet;
}

// A frequent word is searched by walking the conversations newest first
// instead of through the index; both must give the same pages and snippets.
TEST_F(HistoryTest, SearchesGiveTheSamePagesThroughTheIndexOrByWalking) {
    for (int i = 0; i < 12; ++i) {
        std::string answer = "第" + std::to_string(i) + "家店";
        if (i % 4 == 0) answer += "，招牌宫保鸡丁卖得好";
        if (i % 3 != 0) answer += "，翻台率" + std::to_string(10 + i) + "%";
        if (i == 5) answer += "，收银用的是 POS 机";
        if (i == 3) answer += "，隔壁是 CAFÉ";
        save(conversation("t" + std::to_string(i), i == 7 ? "鸡翅的翻台率" : "门店" + std::to_string(i),
                          Json::array({message("q", "user", "经营情况如何"), message("a", "assistant", answer)})));
    }
    sign_in("account-b");
    // Account-b's conversation holds every word queried below, so it appearing in any page would
    // show a leak across accounts.
    save(conversation("b", "翻台率", Json::array({message("q", "user", "翻台率 鸡丁 pos")})));
    sign_in("account-a");
    auto store = service_->store();
    ASSERT_TRUE(store.ok());

    struct Listing {
        std::vector<std::vector<std::string>> pages;  // "id:snippet" per item
        std::vector<Json> totals;
    };
    // Pages of 3 at offsets 0, 3, 6, 9 and 12 cover all 12 conversations, collecting each page's
    // items and its total together with totalExact.
    const auto list_all = [&](const std::string& query) {
        Listing listing;
        for (int offset = 0; offset < 15; offset += 3) {
            const Json page = call("list_conversations", {{"query", query}, {"limit", 3}, {"offset", offset}});
            std::vector<std::string> items;
            for (const auto& item : page["items"])
                items.push_back(item["id"].get<std::string>() + ":" + item["snippet"].get<std::string>());
            listing.pages.push_back(items);
            listing.totals.push_back({page["total"], page["totalExact"]});
        }
        return listing;
    };
    // "café" is in the trigram index (which folds É) but not in the text as LIKE reads it.
    for (const std::string query : {"翻台率", "鸡丁", "鸡", "pos", "台", "%", "不存在", "CAFÉ", "café"}) {
        (*store)->set_max_index_hits(HistoryStore::kDefaultMaxIndexHits);
        const Listing indexed = list_all(query);
        (*store)->set_max_index_hits(0);
        const Listing walked = list_all(query);
        EXPECT_EQ(walked.pages, indexed.pages) << query;
        std::size_t matches = 0;
        for (const auto& page : indexed.pages) matches += page.size();
        for (const Listing* listing : {&indexed, &walked}) {
            for (std::size_t p = 0; p < listing->pages.size(); ++p) {
                const Json& total = listing->totals[p];
                // An exact total must equal the number of matches over all the indexed pages.
                if (total[1] == true) {
                    EXPECT_EQ(total[0], matches) << query << " page " << p;
                } else {
                    // An estimate: more than the matches so far while more follow, never more than the conversations.
                    EXPECT_GT(total[0].get<std::size_t>(), p * 3 + listing->pages[p].size()) << query << " page " << p;
                    EXPECT_LE(total[0].get<std::size_t>(), 12u) << query;
                }
            }
        }
    }
    // Through the index the total is exact.
    (*store)->set_max_index_hits(HistoryStore::kDefaultMaxIndexHits);
    // "翻台率" is in answers where i % 3 != 0, giving 1, 2, 4, 5, 7, 8, 10 and 11: eight
    // conversations, with t7's title falling on one of them. "鸡丁" is in answers where i % 4 == 0,
    // giving 0, 4 and 8.
    for (const auto& [query, total] :
         std::vector<std::pair<std::string, int>>{{"翻台率", 8}, {"鸡丁", 3}, {"CAFÉ", 1}}) {
        const Json page = call("list_conversations", {{"query", query}, {"limit", 3}});
        EXPECT_EQ(page["total"], total) << query;
        EXPECT_EQ(page["totalExact"], true) << query;
    }
    // The walk stops after the page: a word in most conversations leaves the total estimated.
    (*store)->set_max_index_hits(0);
    // The walk goes newest first, so t11 leads, and its snippet shows 10 + 11 = 21.
    const Json first = call("list_conversations", {{"query", "翻台率"}, {"limit", 3}});
    EXPECT_EQ(first["totalExact"], false);
    EXPECT_EQ(first["items"][0]["id"], "t11");
    EXPECT_EQ(first["items"][0]["snippet"], "第11家店，翻台率21%");
}

TEST_F(HistoryTest, ExportThenImportIntoAnEmptyAccountReproducesTheConversations) {
    Json answer = message("a", "assistant", "答案");
    answer["rating"] = "negative";
    answer["toolsUsed"] = Json::array({"cost"});
    save(conversation("t1", "第一", Json::array({message("q", "user", "问题"), answer})));
    save(conversation("t2", "第二"));
    const std::string exported = call("export_all");
    const Json document = Json::parse(exported);
    ASSERT_EQ(document["conversations"].size(), 2u);
    // The export lists the newest conversation first.
    EXPECT_EQ(document["conversations"][0]["id"], "t2");

    sign_in("account-b");
    // Account-b has no conversations with these ids, so both are added.
    EXPECT_EQ(call("import_conversations", {{"json", exported}}),
              Json({{"added", 2}, {"updated", 0}, {"skipped", 0}, {"unchanged", 0}}));
    // The ids are account a's, so account b holds its copies under ids of its own.
    Json copy = Json::parse(call("export_all").get<std::string>())["conversations"];
    Json original = document["conversations"];
    for (auto* list : {&copy, &original}) {
        for (auto& item : *list) item.erase("id");
    }
    EXPECT_EQ(copy, original);
    // Importing the same file again finds those copies and changes nothing.
    EXPECT_EQ(call("import_conversations", {{"json", exported}}),
              Json({{"added", 0}, {"updated", 0}, {"skipped", 0}, {"unchanged", 2}}));
    EXPECT_EQ(call("list_conversations")["total"], 2);

    // Into a fresh database the ids stay as they were.
    TempFolder elsewhere;
    // In a database where the ids are free, the import keeps them.
    auto fresh = HistoryStore::open(elsewhere.path() / "history.db");
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    auto imported = decode_import(exported);
    ASSERT_TRUE(imported.ok()) << imported.error();
    ASSERT_TRUE((*fresh)->import("someone", *imported).ok());
    // ExportWriter builds the document one conversation at a time, and finish() consumes the
    // writer.
    ExportWriter backup("x");
    ASSERT_TRUE((*fresh)->for_each("someone", [&backup](const StoredConversation& c) { backup.add(c); }).ok());
    const std::string again = std::move(backup).finish();
    EXPECT_EQ(Json::parse(again)["conversations"], document["conversations"]);
    // Written piece by piece, it reads as the whole document indented by two.
    EXPECT_EQ(again, Json::parse(again).dump(2));
}

TEST_F(HistoryTest, ImportNeverReplacesLaterEditsAndNeverTrustsAFutureClock) {
    save(conversation("t1", "旧标题", Json::array({message("q", "user", "第一版")})));
    const Json old_copy =
        Json::parse(call("export_conversation", {{"id", "t1"}, {"format", "json"}}).get<std::string>());
    ASSERT_EQ(old_copy["conversations"].size(), 1u);  // the backup format, so it imports again
    save(conversation("t1", "新标题", Json::array({message("q", "user", "第二版")})));
    const Json before = call("get_conversation", {{"id", "t1"}});
    const auto counts = [](int added, int updated, int skipped, int unchanged) {
        return Json({{"added", added}, {"updated", updated}, {"skipped", skipped}, {"unchanged", unchanged}});
    };

    // The stored copy was edited after this export, so the older copy is skipped.
    EXPECT_EQ(call("import_conversations", {{"json", old_copy.dump()}}), counts(0, 0, 1, 0));
    // A copy claiming a time after its own export is taken as of the export:
    // the owner's later edit stays.
    Json future = old_copy;
    // An updatedAt later than the document's exportedAt is treated as exportedAt, which is still
    // older than the local edit.
    future["conversations"][0]["updatedAt"] = "2999-01-01T00:00:00+08:00";
    EXPECT_EQ(call("import_conversations", {{"json", future.dump()}}), counts(0, 0, 1, 0));
    EXPECT_EQ(call("get_conversation", {{"id", "t1"}}), before);

    // Exported after the edit: already there; changed and stamped later: replaces.
    Json current = Json::parse(call("export_conversation", {{"id", "t1"}, {"format", "json"}}).get<std::string>());
    // A copy identical to what is stored counts as unchanged.
    EXPECT_EQ(call("import_conversations", {{"json", current.dump()}}), counts(0, 0, 0, 1));
    current["conversations"][0]["title"] = "别处改过";
    // Stamped with its export time and differing from the stored copy, the conversation replaces
    // it.
    current["conversations"][0]["updatedAt"] = current["exportedAt"];
    EXPECT_EQ(call("import_conversations", {{"json", current.dump()}}), counts(0, 1, 0, 0));
    EXPECT_EQ(call("get_conversation", {{"id", "t1"}})["title"], "别处改过");

    // A bare conversation of an older version, dated in the far future, does not sort first for ever.
    Json bare = conversation("t9", "未来");
    bare["updatedAt"] = "2999-01-01T00:00:00Z";
    bare["createdAt"] = "2999-01-01T00:00:00Z";
    // A conversation outside the export wrapper is accepted, with its future times brought down to
    // no later than now.
    EXPECT_EQ(call("import_conversations", {{"json", bare.dump()}}), counts(1, 0, 0, 0));
    const Json imported = call("get_conversation", {{"id", "t9"}});
    EXPECT_LE(*parse_iso_time(imported["updatedAt"].get<std::string>()), now_ms());
    EXPECT_LE(*parse_iso_time(imported["createdAt"].get<std::string>()), now_ms());
    save(conversation("t1", "之后又改", Json::array({message("q", "user", "第三版")})));
    // Because the imported times were capped, a fresh edit lists first.
    EXPECT_EQ(listed_ids().front(), "t1");
}

TEST_F(HistoryTest, MalformedImportsAreRefusedWholeAndWriteNothing) {
    save(conversation("kept", "原有"));
    const std::string good = conversation("new1", "新的").dump();
    const std::string stamp = R"("updatedAt":"2026-05-01T08:00:00.000Z")";
    // "second one broken" pairs a valid conversation with one whose role is "robot", and nothing
    // from it is written. "missing updatedAt" is a bare conversation without an updatedAt.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "{oops"},
        {"not an export", R"({"hello":1})"},
        {"conversations not a list", R"({"conversations":{}})"},
        {"second one broken", R"({"conversations":[{"id":"new1","title":"a","createdAt":"x",)" + stamp +
                                  R"(,"messages":[]},{"id":"new2","title":"b","createdAt":"x",)" + stamp +
                                  R"(,"messages":[{"id":"m","role":"robot","content":"","timestamp":"x"}]}]})"},
        {"missing updatedAt", good},
        {"bad updatedAt", R"({"id":"n","title":"a","createdAt":"x","updatedAt":"yesterday","messages":[]})"},
        {"bad rating", R"({"conversations":[{"id":"n","title":"a","createdAt":"x",)" + stamp +
                           R"(,"messages":[{"id":"m","role":"user","content":"","timestamp":"x","rating":"5"}]}]})"},
    };
    for (const auto& [label, text] : cases) {
        const std::string error = call_error("import_conversations", {{"json", text}});
        EXPECT_EQ(error.rfind("导入失败", 0), 0u) << label << ": " << error;
        EXPECT_NE(error.find("未导入任何对话"), std::string::npos) << label << ": " << error;
        // Only input that is not an export document at all counts as kUnsupportedFile; every other
        // refusal is kCorruptFile.
        EXPECT_EQ(last_code_, label == "not an export" ? ErrorCode::kUnsupportedFile : ErrorCode::kCorruptFile)
            << label;
    }
    // Only the conversation saved before any import remains.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"kept"});
}

TEST_F(HistoryTest, ExportsMarkdownAnOwnerCanRead) {
    save(conversation("t", "晚市定价",
                      Json::array({message("q", "user", "怎么定价？"),
                                   message("a", "assistant", "| 菜 | 价 |\n|---|---|\n| 鸡 | 38 |")})));
    // The markdown begins with the title as a level-one heading, labels each speaker, and keeps
    // the table lines as sent.
    const std::string markdown = call("export_conversation", {{"id", "t"}, {"format", "markdown"}});
    EXPECT_EQ(markdown.rfind("# 晚市定价\n", 0), 0u) << markdown;
    EXPECT_NE(markdown.find("**🙋 我**"), std::string::npos);
    EXPECT_NE(markdown.find("怎么定价？\n"), std::string::npos);
    EXPECT_NE(markdown.find("**🤖 膳策**"), std::string::npos);
    EXPECT_NE(markdown.find("| 鸡 | 38 |\n"), std::string::npos);
    // A format other than markdown or json is refused.
    EXPECT_NE(call_error("export_conversation", {{"id", "t"}, {"format", "pdf"}}), "");
}

// ---- opening ------------------------------------------------------------------

TEST(HistoryOpening, ANewDatabaseIsPrivateAndVersioned) {
    // The data folder does not exist yet. open creates it owner-only with mode 0700, creates
    // history.db with mode 0600, and sets schema version 3 in WAL mode.
    TempFolder folder;
    const auto data = folder.path() / "data";
    HistoryService service;
    std::ostringstream out, err;
    service.open(data, out, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "📝 对话历史数据库: " + (data / "history.db").string() + "\n✅ 对话历史已就绪\n");
    ASSERT_TRUE(service.store().ok());
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "history.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(sql_on(data / "history.db", "PRAGMA user_version; PRAGMA journal_mode"), "3\nwal\n");
}

TEST(HistoryOpening, NewerOrUnreadableDatabasesAreLeftUntouchedAndReported) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // A user_version of 7 is above kSchemaVersion, and 4096 bytes of 'x' are not a SQLite file;
    // each gives its own reason.
    const std::vector<Case> cases = {
        {"newer", [](const fs::path& file) { sql_on(file, "CREATE TABLE future (x); PRAGMA user_version = 7;"); },
         "由较新版本的膳策写入（数据版本 7，本程序支持到 " + std::to_string(kSchemaVersion) + "）"},
        {"not a database", [](const fs::path& file) { write_bytes(file, std::string(4096, 'x')); }, "无法读取"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto file = folder.path() / "history.db";
        c.make(file);
        const std::string before = read_bytes(file);
        // Counting the folder's entries shows that open created no backup, journal or WAL file
        // beside the database.
        const auto entries_before = std::distance(fs::directory_iterator(folder.path()), {});
        HistoryService service;
        std::ostringstream out, err;
        service.open(folder.path(), out, err);
        EXPECT_EQ(read_bytes(file), before) << c.label;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), entries_before) << c.label;
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << c.label << ": " << err.str();
        EXPECT_EQ(err.str().rfind("⚠️ 对话历史已停用：", 0), 0u) << err.str();
        EXPECT_NE(err.str().find("文件未做任何改动"), std::string::npos) << err.str();
        ASSERT_FALSE(service.store().ok());
        EXPECT_EQ(service.store().error(), service.problem());

        // The page hears the same reason from every command.
        koripan::testing::CommandHarness harness;
        auto shared = std::make_shared<HistoryService>();
        shared->open(folder.path(), out, err);
        register_commands(harness.surface, shared);
        {
            auto app = harness.state.app_state.lock();
            ASSERT_TRUE(app.ok());
            (*app)->is_authenticated = true;
            (*app)->current_user = UserInfo{"u", "u@x", "u", std::nullopt, "0"};
        }
        EXPECT_EQ(harness.surface.call("list_conversations", Json::object()).error(), service.problem());
        EXPECT_EQ((*harness.surface.call("history_status", Json::object()))["available"], false);
    }
}

// A history.db the user may read but not write: history is off, and says why,
// instead of answering "available" and failing every save. Run as another
// user when the tests run as root (root may write any file).
TEST(HistoryOpening, AReadOnlyDatabaseIsReportedAsUnavailable) {
    TempFolder folder;
    // The file is created with the current schema, and then it and its folder are made read-only.
    ASSERT_TRUE(HistoryStore::open(folder.path() / "history.db").ok());
    ::chmod((folder.path() / "history.db").c_str(), 0444);
    ::chmod(folder.path().c_str(), 0555);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root ignores file permissions, so a root run drops to uid 65534 and exits 9 if it
        // cannot.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(9);
        HistoryService service;
        std::ostringstream out, err;
        service.open(folder.path(), out, err);
        if (service.store().ok()) ::_exit(2);
        if (service.problem().find("是只读文件，新的对话无法保存") != std::string::npos) ::_exit(0);
        std::cerr << service.problem() << '\n';
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: said available, 3: another reason";
}

TEST(HistoryOpening, AnOlderDatabaseIsCopiedBeforeItIsMigrated) {
    TempFolder folder;
    const auto file = folder.path() / "history.db";
    // A file with user_version 0 that holds other data must be kept intact through the migration.
    sql_on(file, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('老数据');");
    auto store = HistoryStore::open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    // The copy's suffix is the version it was copied at, here 0.
    const auto backup = folder.path() / "history.db.bak-0";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(sql_on(backup,
                     "PRAGMA user_version; SELECT text FROM notes; SELECT count(*) FROM sqlite_master WHERE name = "
                     "'conversations'"),
              "0\n老数据\n0\n");
    // The migrated file keeps the unrelated table and reaches version 3.
    EXPECT_EQ(sql_on(file, "PRAGMA user_version; SELECT text FROM notes"), "3\n老数据\n");
}

// A file written by version 1 of history.db, from the statements that
// version ran (kept as they were, whatever the code builds today).
TEST(HistoryOpening, AVersionOneDatabaseGetsItsShortWordsIndexed) {
    TempFolder folder;
    const auto file = folder.path() / "history.db";
    // The fixture's version-1 statements plus one conversation and one message, whose
    // conversation_pk 1 refers to the conversation inserted just before.
    sql_on(file, read_bytes(fs::path(KORIPAN_SOURCE_DIR) / "tests/fixtures/history/v1.sql") +
                     "INSERT INTO conversations (id, owner, title, created_at, updated_at) VALUES "
                     "('old', 'a', '旧对话', '2026-05-01T08:00:00.000Z', '2026-05-01T08:00:00.000Z');"
                     "INSERT INTO messages (conversation_pk, position, id, role, content, time) VALUES "
                     "(1, 0, 'm', 'user', '宫保鸡丁怎么定价', '2026-05-01T08:00:00.000Z');"
                     "PRAGMA user_version = 1;");
    ASSERT_EQ(sql_on(file, "PRAGMA user_version"), "1\n");
    auto store = HistoryStore::open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_TRUE(fs::exists(folder.path() / "history.db.bak-1"));
    // Two-character, single-character and four-character words all find the migrated conversation.
    for (const char* word : {"鸡丁", "旧", "宫保鸡丁"}) {
        auto page = (*store)->list("a", std::string(word), 10, 0);
        ASSERT_TRUE(page.ok()) << page.error();
        ASSERT_EQ(page->items.size(), 1u) << word;
        EXPECT_EQ(page->items[0].id, "old");
    }

    // The migrated file has just the tables, indexes and triggers of a new one.
    const auto fresh = folder.path() / "fresh.db";
    ASSERT_TRUE(HistoryStore::open(fresh).ok());
    // The rows are ordered by name, so the two schemas compare line by line.
    const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
    EXPECT_EQ(sql_on(file, schema), sql_on(fresh, schema));
}

TEST(HistoryRecords, IsoTimesAsTheBrowserWritesThem) {
    // The Z form and the +08:00 form eight hours later give the same milliseconds. Minutes without
    // seconds are accepted. A date alone, month 13, a time without a zone, and a dot without
    // digits are refused.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"2026-12-16T16:34:03.123Z", 1797438843123},
        {"2026-12-17T00:34:03.123+08:00", 1797438843123},
        {"2026-12-16T16:34Z", 1797438840000},
        {"2024-02-29T12:00:00Z", 1709208000000},
        {"2026-12-16", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-16T16:34:03", std::nullopt},
        {"2026-12-16T16:34:03.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_iso_time(text), expected) << text;
        if (expected) {
            // Every accepted time survives formatting and parsing again with the same value.
            EXPECT_EQ(parse_iso_time(format_iso_time(*expected)), expected) << text;
        }
    }
    // Formatting always writes three millisecond digits and a Z.
    EXPECT_EQ(format_iso_time(1797438843123), "2026-12-16T16:34:03.123Z");
    EXPECT_EQ(format_iso_time(951782400000), "2000-02-29T00:00:00.000Z");
}

}  // namespace
}  // namespace koripan::history
