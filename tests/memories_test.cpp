// Memories: how text is cut into terms, the search box and the chat's lookup
// over Chinese text, the memory commands, the index migration of older
// databases, time budgets, background checkpoints and file modes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/cjk_bigram.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "common/sqlite.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/commands.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/memory_store.hpp"
#include "learning/memory_text.hpp"
#include "support/learning_fixture.hpp"
#include "support/temp_home.hpp"

namespace koripan::learning {
namespace {

using koripan::testing::TempHome;

// Renders each token as its text, prefixed with "+" when the token is colocated, so expected lists
// can be written as plain strings. For example, {"菜单", "+菜"} reads as a bigram followed by a
// colocated single character.
std::vector<std::string> texts(const std::vector<TextToken>& tokens) {
    std::vector<std::string> result;
    for (const auto& token : tokens) result.push_back(token.colocated ? "+" + token.text : token.text);
    return result;
}

TEST(MemoryText, CjkRunsBecomeBigramsAndLatinWordsStayWhole) {
    using Tokens = std::vector<std::string>;
    // Query mode yields only the overlapping bigrams of a CJK run, so four characters give three
    // tokens. Document mode follows each bigram with its first character, flagged colocated, and
    // ends with the run's last character unflagged. That is what lets a one-character search match
    // later. Latin runs are lowercased and full-width forms folded. Punctuation, FTS5 operator
    // words and emoji add nothing beyond the plain words they hold.
    const std::vector<std::tuple<std::string, TokenMode, Tokens>> cases = {
        {"菜单定价", TokenMode::Query, {"菜单", "单定", "定价"}},
        {"菜单定价", TokenMode::Document, {"菜单", "+菜", "单定", "+单", "定价", "+定", "价"}},
        {"菜", TokenMode::Query, {"菜"}},
        {"菜", TokenMode::Document, {"菜"}},
        {"毛利率60%以上", TokenMode::Query, {"毛利", "利率", "60", "以上"}},
        {"iPhone15 用 ＡＢ５", TokenMode::Query, {"iphone15", "用", "ab5"}},  // full-width folded
        {"成本，毛利。\"OR\" (a*b) NEAR:x", TokenMode::Query, {"成本", "毛利", "or", "a", "b", "near", "x"}},
        {"café 咖啡", TokenMode::Query, {"café", "咖啡"}},
        {"😀 ！？", TokenMode::Query, {}},
        {"", TokenMode::Document, {}},
    };
    // Streaming the input text into the failure message names the case that failed.
    for (const auto& [text, mode, expected] : cases) EXPECT_EQ(texts(text_tokens(text, mode)), expected) << text;

    // Offsets point into the original text.
    const std::string text = "A5纸";
    // "A5纸" splits into a Latin-and-digit token and a CJK token. The token text is lowercased, so
    // only begin and end lead back to the original characters.
    const auto tokens = text_tokens(text, TokenMode::Query);
    ASSERT_EQ(tokens.size(), 2u);
    // substr takes a byte count, and 纸 is three UTF-8 bytes, so this passes only if begin and end
    // are byte offsets into the original string.
    EXPECT_EQ(text.substr(tokens[1].begin, tokens[1].end - tokens[1].begin), "纸");
}

TEST(MemoryText, SearchBoxWordsAreQuotedPhrasesJoinedWithAnd) {
    // The ideographic space (U+3000) separates words just like ASCII space. A double quote inside
    // a word is doubled inside the phrase quotes, so `"a` becomes `"""a"`. A bare OR turns into
    // the literal phrase "OR" rather than an operator. Blank input yields an empty match string,
    // not an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"成本 毛利", R"("成本" AND "毛利")"},
        {"  成本\u3000毛利  ", R"("成本" AND "毛利")"},
        {"\"a OR b", R"("""a" AND "OR" AND "b")"},
        {"成本 !!! （）", R"("成本")"},  // words without searchable characters are dropped
        {" \t ", ""},
    };
    for (const auto& [query, match] : cases) {
        auto built = all_words_match(query);
        // ASSERT stops on a failed build, because dereferencing a failed result on the next line
        // would not be valid.
        ASSERT_TRUE(built.ok()) << built.error();
        EXPECT_EQ(*built, match) << query;
    }
    // Each of the seventeen words has a trailing `*`, which all_words_match drops. The words still
    // count toward the limit, and the call is rejected rather than cut short.
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "w" + std::to_string(i) + "* ";
    auto too_many = all_words_match(seventeen);
    ASSERT_FALSE(too_many.ok());
    // rfind with position 0 can only match at the start, so this checks that the error message
    // begins with the Chinese prefix.
    EXPECT_EQ(too_many.error().rfind("搜索词过多", 0), 0u) << too_many.error();
}

TEST(MemoryText, QuestionTermsLeaveOutQuestionWordsWhatStraddlesThemAndParticles) {
    using Terms = std::vector<std::string>;
    // For 鸭血怎么保存, the bigrams are 鸭血, 血怎, 怎么, 么保 and 保存. 怎么 is a question word, and 血怎 and 么保
    // straddle it, so only 鸭血 and 保存 remain. For 顾客多了吗, 多了 and 了吗 are dropped as well. Repeated
    // terms appear once, after lowercasing, so POS and pos count as one.
    const std::vector<std::pair<std::string, Terms>> cases = {
        {"我的菜单怎么定价比较好？", {"菜单", "定价"}},
        {"鸭血怎么保存", {"鸭血", "保存"}},
        {"周末怎么排班", {"周末", "排班"}},
        {"顾客多了吗", {"顾客", "客多"}},
        {"定价 定价 POS pos", {"定价", "pos"}},  // each term once
        {"怎么 什么 如何 可以 ？", {}},
    };
    for (const auto& [question, terms] : cases) EXPECT_EQ(question_terms(question), terms) << question;

    std::string long_question;
    for (int i = 0; i < 1000; ++i) long_question += "w" + std::to_string(i) + "* ";
    // Unlike all_words_match, which rejects too many words, question_terms quietly keeps the first
    // kMaxSearchTerms.
    EXPECT_EQ(question_terms(long_question).size(), kMaxSearchTerms);
    // quoted_phrase wraps its input in double quotes and doubles any quote inside it.
    EXPECT_EQ(quoted_phrase("a\"b"), "\"a\"\"b\"");
}

TEST(MemoryText, RarityFavoursTermsFewMemoriesHold) {
    // One term alone is enough while at most about a fifth of the memories hold it.
    EXPECT_GE(term_rarity(1, 1), kRelatedRarity);  // the only memory
    // term_rarity takes the number of memories in the store and the number holding the term. With
    // 1000 memories, 200 holders (a fifth) still clears kRelatedRarity, while 300 does not.
    EXPECT_GE(term_rarity(2, 2), kRelatedRarity);
    EXPECT_GE(term_rarity(1000, 200), kRelatedRarity);
    // Six of eight memories hold the term, which is far above a fifth, so the term alone must not
    // be enough to recall.
    EXPECT_LT(term_rarity(8, 6), kRelatedRarity);  // most memories hold it
    EXPECT_LT(term_rarity(1000, 300), kRelatedRarity);
    EXPECT_GT(term_rarity(1000, 1), term_rarity(1000, 10));
    // An empty store must still give a non-negative rarity, so the ranking sum never goes
    // negative.
    EXPECT_GE(term_rarity(0, 0), 0.0);
}

// The chat lookup as one full-text query over every matching memory, ranked
// by FTS5's own bm25: the yardstick the lookup must agree with. The helper
// sums the rarity of the query's phrases a row holds.
const std::vector<double>* phrase_rarities(const Fts5ExtensionApi* api, Fts5Context* fts) {
    // The vector is cached in auxdata slot 0, which FTS5 keeps for the whole query. The per-phrase
    // scans below therefore run once per query, not once per matched row.
    if (auto* kept = static_cast<const std::vector<double>*>(api->xGetAuxdata(fts, 0))) return kept;
    sqlite3_int64 memories = 0;
    // xRowCount reports the number of rows in the whole table, which serves as the memory total
    // passed to term_rarity.
    api->xRowCount(fts, &memories);
    auto rarities = std::make_unique<std::vector<double>>();
    for (int i = 0; i < api->xPhraseCount(fts); ++i) {
        sqlite3_int64 holding = 0;
        // The callback runs once for each row that holds phrase i, so holding ends as that
        // phrase's document count. The lambda captures nothing, so it converts to the plain
        // function pointer the C API needs.
        api->xQueryPhrase(fts, i, &holding, [](const Fts5ExtensionApi*, Fts5Context*, void* rows) {
            ++*static_cast<sqlite3_int64*>(rows);
            return SQLITE_OK;
        });
        rarities->push_back(term_rarity(memories, holding));
    }
    // The raw pointer is taken before release hands ownership to FTS5. From then on, the deleter
    // passed to xSetAuxdata frees the vector when the query ends.
    const auto* kept = rarities.get();
    api->xSetAuxdata(fts, rarities.release(), [](void* data) { delete static_cast<std::vector<double>*>(data); });
    return kept;
}

// An FTS5 auxiliary function that sums, for the current row, the rarity of each query phrase the
// row holds at least once. Repeats in the row add nothing extra. The result is the score the WHERE
// clause compares with kRelatedRarity.
void holding_rarity(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**) {
    const auto& rarities = *phrase_rarities(api, fts);
    double sum = 0;
    for (int i = 0; i < static_cast<int>(rarities.size()); ++i) {
        Fts5PhraseIter iterator;
        int column = -1;
        int offset = -1;
        // The column is read only after xPhraseFirst succeeds. A non-negative column means the
        // phrase has an instance in this row.
        if (api->xPhraseFirst(fts, i, &iterator, &column, &offset) == SQLITE_OK && column >= 0) sum += rarities[i];
    }
    sqlite3_result_double(result, sum);
}

// Builds the ranking recall_memories is expected to match. Question terms are joined with OR. Rows
// whose summed rarity reaches kRelatedRarity are kept and ordered by bm25 (lower is better in
// FTS5), then by access count, creation time and id, all descending. The id makes the order total
// even when texts are identical.
std::vector<std::int64_t> full_ranking(sqlite::Connection& db, const std::string& question, int limit) {
    std::string match;
    for (const auto& term : question_terms(question)) match += (match.empty() ? "" : " OR ") + quoted_phrase(term);
    // A question with no terms left, such as one made only of question words, yields no rows
    // without querying.
    if (match.empty()) return {};
    auto statement = db.prepare(
        "SELECT m.id FROM memories_fts JOIN memories AS m ON m.id = memories_fts.rowid "
        "WHERE memories_fts MATCH ?1 AND holding_rarity(memories_fts) >= " +
        std::to_string(kRelatedRarity) +
        " ORDER BY bm25(memories_fts), m.access_count DESC, m.created_at DESC, m.id DESC LIMIT ?2");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
    // returning void.
    EXPECT_TRUE(statement.ok()) << statement.error();
    if (!statement) return {};
    statement->bind(1, match).bind(2, static_cast<std::int64_t>(limit));
    std::vector<std::int64_t> found;
    while (statement->step().value()) found.push_back(statement->int64(0));
    return found;
}

// What a store of many memories turns on: words many memories share and words
// few do, memories of every length, repeated words, runs without spaces,
// identical texts (equal ranks), equal dates and counts, Latin words, numbers,
// and long memories whose one rare word ranks below memories of common words.
const std::vector<std::string> kStems = {"成本", "毛利", "选址", "菜单", "定价", "外卖",
                                         "员工", "租金", "翻台", "会员", "库存", "现金流"};
const std::vector<std::string> kEndings = {"分析", "优化", "管理", "策略", "问题",
                                           "数据", "提升", "控制", "经验", "流程"};
const std::vector<std::string> kExtras = {"pos", "Excel", "2024", "美团", "鸭血", "周末"};
const std::vector<std::string> kFiller = {"服务员", "态度", "良好", "环境", "干净", "音乐", "灯光", "停车"};

// One word in eight is drawn from kExtras. The rest join one of 12 stems with one of 10 endings,
// giving 120 combinations. Stems recur across many memories, so some terms are common and others
// rare.
std::string generated_word(std::mt19937& random) {
    if (random() % 8 == 0) return kExtras[random() % kExtras.size()];
    return kStems[random() % kStems.size()] + kEndings[random() % kEndings.size()];
}

void fill_generated_store(sqlite::Connection& db, int count) {
    // The fixed seed makes the same store on every run, so a mismatch with the full ranking can be
    // reproduced.
    std::mt19937 random(20261217);
    std::vector<std::string> texts;
    // All inserts share one transaction, so building thousands of rows costs a single commit.
    ASSERT_TRUE(db.execute("BEGIN").ok());
    for (int i = 0; i < count; ++i) {
        std::string text;
        // One memory in twenty copies an earlier text exactly, producing rows with identical bm25
        // that only the tie-breaks can order.
        if (!texts.empty() && random() % 20 == 0) {
            text = texts[random() % texts.size()];
        } else {
            const int words = 1 + static_cast<int>(random() % 12);
            // Each memory has 1 to 12 words. Two of every three joins get a space and the rest run
            // words together, giving CJK runs without spaces.
            for (int w = 0; w < words; ++w) text += (w > 0 && random() % 3 != 0 ? " " : "") + generated_word(random);
        }
        // Memories 0, 150, 300 and so on (twenty in a store of 3000) become 冷链 followed by 150
        // filler words. In these long rows the rare word ranks below short memories of common
        // words.
        if (i % 150 == 0) {  // a long memory that holds a rare word once among words no question asks about
            text = "冷链";
            for (int w = 0; w < 150; ++w) text += " " + kFiller[random() % kFiller.size()];
        }
        texts.push_back(text);
        auto insert = db.prepare(
            "INSERT INTO memories (category, content, created_at, access_count) VALUES ('work', ?1, ?2, ?3)");
        ASSERT_TRUE(insert.ok());
        // The day ranges from 10 to 27 at a fixed hour, and access_count from 0 to 2, so equal
        // dates and equal counts occur often and the later tie-breaks are exercised.
        const std::string day = std::to_string(10 + random() % 18);
        insert->bind(1, text).bind(2, "2024-01-" + day + " 08:00:00").bind(3, static_cast<std::int64_t>(random() % 3));
        ASSERT_TRUE(insert->run().ok());
    }
    ASSERT_TRUE(db.execute("COMMIT").ok());
}

// The index's own count of memories per term beside `memory_terms`.
std::pair<std::vector<std::string>, std::vector<std::string>> term_counts(sqlite::Connection& db) {
    // fts5vocab in row mode reports, for each term, how many rows hold it. Placing the table in
    // temp keeps it out of the database file, and IF NOT EXISTS lets the helper run repeatedly on
    // one connection.
    EXPECT_TRUE(
        db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.index_terms USING fts5vocab(main, memories_fts, row)")
            .ok());
    const auto rows = [&](const char* sql) {
        std::vector<std::string> out;
        auto statement = db.prepare(sql);
        EXPECT_TRUE(statement.ok()) << statement.error();
        while (statement && statement->step().value()) out.push_back(statement->text(0));
        return out;
    };
    // Only index terms of two or more characters are compared, which leaves out the
    // single-character tokens. Both sides are sorted by term, so the two vectors compare element
    // by element as "term=count" strings.
    return {rows("SELECT term || '=' || doc FROM temp.index_terms WHERE length(term) >= 2 ORDER BY term"),
            rows("SELECT term || '=' || memories FROM memory_terms ORDER BY term")};
}

// The learning database of a fresh data folder; memories go in through the
// command the page uses.
class MemoriesTest : public koripan::testing::LearningDatabaseTest {
protected:
    // Adds a memory through the same add_memory command the page calls, so validation, triggers
    // and term counts all run. It returns the new id, or -1 after recording a failure.
    std::int64_t add(const std::string& content, const std::string& category = "long_term") {
        auto added = surface.call("add_memory", {{"request", {{"content", content}, {"category", category}}}});
        EXPECT_TRUE(added.ok()) << added.error();
        return added ? (*added)["id"].get<std::int64_t>() : -1;
    }

    // Runs SQL that yields one integer on a fresh connection from the learning state. It returns
    // -1 after recording a failure, so callers can compare without further checks.
    std::int64_t number(const std::string& sql) {
        auto db = learning_->connection();
        EXPECT_TRUE(db.ok());
        auto statement = (*db)->prepare(sql);
        EXPECT_TRUE(statement.ok()) << statement.error();
        if (!statement) return -1;
        auto value = statement->single_int64();
        EXPECT_TRUE(value.ok()) << value.error();
        return value ? *value : -1;
    }
};

// --- finding Chinese text ---------------------------------------------------

TEST_F(MemoriesTest, ChineseWordsInsideLongerRunsAreFound) {
    const auto strategy = add("我们的菜单定价策略很重要");
    const auto cost = add("菜单定价要参考食材成本和竞品");
    add("外卖满减活动");

    // 定价 sits inside longer unspaced runs in both of the first two memories, and bigram indexing
    // still finds both.
    EXPECT_EQ(ids(find_memories(*learning_, "定价", 5)).size(), 2u);
    // Words in the search box must all match. Only the second memory holds both 定价 and 成本.
    EXPECT_EQ(ids(find_memories(*learning_, "定价 成本", 5)), std::vector<std::int64_t>{cost});  // every word
    EXPECT_EQ(ids(find_memories(*learning_, "策略", 5)), std::vector<std::int64_t>{strategy});
    // A single character matches through the colocated single-character tokens that Document mode
    // adds.
    EXPECT_EQ(ids(find_memories(*learning_, "略", 5)), std::vector<std::int64_t>{strategy});  // one character
    // A word typed without spaces is one phrase, so its bigrams must appear consecutively. No
    // memory holds this run.
    EXPECT_TRUE(ids(find_memories(*learning_, "价策略很重要吗", 5)).empty());                 // a word is one phrase

    // The chat's question, typed without spaces, finds the related memory.
    EXPECT_EQ(ids(recall_memories(*learning_, "我的菜单怎么定价比较好", 3)).size(), 2u);
    // Nothing is left once the question words are removed, so the lookup returns nothing rather
    // than everything.
    EXPECT_TRUE(ids(recall_memories(*learning_, "怎么做比较好", 3)).empty());
}

TEST_F(MemoriesTest, OneSharedRareTermRecallsAndCommonTermsDoNot) {
    // Six of the eight memories hold 顾客, which makes it too common to recall on its own. 鸭血 and 周末
    // each appear in only one memory, so either alone is enough.
    const std::map<std::string, std::int64_t> memory = {
        {"duck", add("鸭血要冷藏，开封后当天用完")}, {"weekend", add("周末晚市要多排一名服务员")},
        {"apology", add("顾客投诉先道歉再解决")},    {"birthday", add("顾客生日送长寿面")},
        {"stored_value", add("老顾客储值打九折")},   {"queue", add("顾客等位超过半小时送饮料")},
        {"reviews", add("顾客点评要每天回复")},      {"notes", add("外卖顾客备注要看清")},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"鸭血怎么保存", {"duck"}},
        {"周末怎么排班", {"weekend"}},
        {"老顾客能打折吗", {"stored_value"}},
        {"顾客投诉怎么处理", {"apology"}},
        {"顾客多了怎么办", {}},  // six of eight memories hold 顾客
        {"怎么可以", {}},
        {"可以怎么做", {}},
        {"我的菜怎么样", {}},
        {"今天天气怎么样", {}},
    };
    for (const auto& [question, expected] : cases) {
        std::vector<std::int64_t> wanted;
        // memory.at throws on a misspelled key instead of inserting a zero id, which would
        // otherwise make a case fail silently.
        for (const auto& key : expected) wanted.push_back(memory.at(key));
        EXPECT_EQ(ids(recall_memories(*learning_, question, 3)), wanted) << question;
    }
}

TEST_F(MemoriesTest, TypedQuerySyntaxNeverBreaksALookup) {
    add("成本 控制 (重要)");
    // Each input uses FTS5 syntax: an unbalanced quote, a column filter, NEAR, a prefix star, a
    // caret, braces and a minus. Both lookups must turn these into plain words and succeed, even
    // if they find nothing.
    for (const std::string query : {"\"成本", "成本 (", "a:b", "成本 AND", "成本 OR NOT", "NEAR(成本", "*", "成本*",
                                    "^成本", "{content}:成本", "成本 - 毛利", "'; DROP TABLE memories; --"}) {
        auto found = find_memories(*learning_, query, 3);
        EXPECT_TRUE(found.ok()) << query << ": " << found.error();
        auto recalled = recall_memories(*learning_, query, 3);
        EXPECT_TRUE(recalled.ok()) << query << ": " << recalled.error();
    }
    EXPECT_EQ(ids(find_memories(*learning_, "\"成本\"", 3)).size(), 1u);
    // The count is still 1, so the SQL-like input was matched as text and never run as a
    // statement.
    EXPECT_EQ(number("SELECT count(*) FROM memories"), 1);
}

TEST_F(MemoriesTest, ChatLookupRanksByRelevanceThenAccessCountThenAge) {
    // strong holds 外卖 twice, plus 佣金, which weak lacks, so bm25 ranks it first even though weak
    // has the higher access count of 9. Relevance is compared before access count.
    const auto weak = add("外卖 定价 注意事项");
    const auto strong = add("外卖平台的定价和外卖佣金");
    exec("UPDATE memories SET access_count = 9 WHERE id = " + std::to_string(weak));
    EXPECT_EQ(ids(recall_memories(*learning_, "外卖佣金怎么算进定价", 3)), (std::vector<std::int64_t>{strong, weak}));

    // Equal relevance: most often returned first, then newest.
    exec("DELETE FROM memories");
    const auto older = add("翻台率 提升");
    const auto newer = add("翻台率 提升");
    const auto used = add("翻台率 提升");
    // created_at is rebuilt from each id, so a later id means a later date and creation order
    // becomes checkable. This relies on the ids here being single digits.
    exec("UPDATE memories SET created_at = '2024-01-0' || id || ' 00:00:00'");
    exec("UPDATE memories SET access_count = 3 WHERE id = " + std::to_string(used));
    // The three texts are identical, so bm25 ties. used wins on access count, then newer beats
    // older on date.
    EXPECT_EQ(ids(recall_memories(*learning_, "翻台率怎么提升", 3)), (std::vector<std::int64_t>{used, newer, older}));
    // The recall counted an access to used, raising its count from 3 to 4.
    EXPECT_EQ(number("SELECT access_count FROM memories WHERE id = " + std::to_string(used)), 4);
}

TEST_F(MemoriesTest, CountingAnAccessLeavesTheIndexAlone) {
    for (int i = 0; i < 20; ++i) add("后厨 燃气 安全 检查 " + std::to_string(i));
    // The number and total size of the index's stored blocks work as a fingerprint. Any
    // re-indexing caused by the access-count updates would change it.
    const auto index_state = [&] {
        return std::to_string(number("SELECT count(*) FROM memories_fts_data")) + "/" +
               std::to_string(number("SELECT total(length(block)) FROM memories_fts_data"));
    };
    const std::string before = index_state();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ids(find_memories(*learning_, "燃气", 5)).size(), 5u);
    EXPECT_EQ(index_state(), before);
    // Five searches, each returning five memories, add 25 accesses while the fingerprint stays the
    // same.
    EXPECT_EQ(number("SELECT sum(access_count) FROM memories"), 25);
    // FTS5's integrity-check command reports an error if the index disagrees with the memories
    // table.
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");
}

// --- the fixture of owner questions ---------------------------------------

TEST_F(MemoriesTest, LabelledQuestionsFindTheirMemoriesAndUnrelatedOnesNothing) {
    std::ifstream file(std::string(KORIPAN_SOURCE_DIR) + "/tests/fixtures/memories/labelled.json");
    ASSERT_TRUE(file.good());
    const Json fixture = Json::parse(file);
    std::map<std::int64_t, std::string> key_of;
    // The fixture's keys are mapped by the ids add returns, so recalled entries can be compared
    // with each question's expected keys.
    for (const auto& memory : fixture["memories"]) {
        key_of[add(memory["content"].get<std::string>(), memory["category"].get<std::string>())] =
            memory["key"].get<std::string>();
    }
    ASSERT_EQ(key_of.size(), 20u);

    int related = 0, hits = 0, unrelated = 0, quiet = 0;
    for (const auto& question : fixture["questions"]) {
        const auto text = question["text"].get<std::string>();
        const auto expected = question["expect"].get<std::vector<std::string>>();
        auto found = recall_memories(*learning_, text, 3);
        ASSERT_TRUE(found.ok()) << found.error();
        std::vector<std::string> keys;
        for (const auto& entry : *found) keys.push_back(key_of[entry.id]);
        // A question with no expected keys counts as unrelated and should recall nothing. Misses
        // are printed rather than failed one by one, and only the two rates below decide the test.
        if (expected.empty()) {
            ++unrelated;
            if (keys.empty())
                ++quiet;
            else
                std::cout << "  unrelated question found something: " << text << "\n";
        } else {
            ++related;
            // A related question counts as a hit if any of its top three results is one of the
            // expected keys.
            const bool hit = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
                return std::find(expected.begin(), expected.end(), key) != expected.end();
            });
            if (hit)
                ++hits;
            else
                std::cout << "  missed: " << text << "\n";
        }
    }
    const double hit_rate = 100.0 * hits / related;
    const double quiet_rate = 100.0 * quiet / unrelated;
    std::cout << std::fixed << std::setprecision(1) << "labelled questions: top-3 hit " << hits << "/" << related
              << " (" << hit_rate << " %, goal >= 80 %); unrelated with nothing " << quiet << "/" << unrelated << " ("
              << quiet_rate << " %, goal >= 90 %)\n";
    EXPECT_GE(hit_rate, 80.0);
    EXPECT_GE(quiet_rate, 90.0);
}

// --- the chat lookup against one full ranking query --------------------------

TEST_F(MemoriesTest, ChatLookupAnswersExactlyAsOneFullRankingQuery) {
    {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        // The store gets 3000 generated memories. holding_rarity is then registered on the
        // connection from learning_, which is the connection full_ranking uses at each comparison.
        fill_generated_store(**db, 3000);
        auto api = sqlite::fts5_of(**db);
        ASSERT_TRUE(api.ok());
        ASSERT_EQ((*api)->xCreateFunction(*api, "holding_rarity", nullptr, holding_rarity, nullptr), SQLITE_OK);
    }
    // The fixed questions cover several cases: a single common word, a question with only question
    // words, a word repeated three times, numbers, Latin text, and the rare 冷链 beside common
    // words.
    std::vector<std::string> questions = {"成本怎么控制",   "成本",         "现金流",         "怎么做比较好",
                                          "pos 系统怎么用", "美团外卖",     "鸭血周末",       "员工员工员工",
                                          "2024年的数据",   "毛利毛利分析", "冷链 成本 分析", "冷链成本怎么控制",
                                          "冷链 定价 数据"};
    // A separately seeded generator adds 450 questions in three shapes, for 463 questions in all,
    // each checked at three limits.
    std::mt19937 random(7);
    for (int i = 0; i < 150; ++i) {
        questions.push_back("我们" + generated_word(random) + "和" + generated_word(random) + "怎么做比较好？");
        questions.push_back(generated_word(random) + "怎么办");
        questions.push_back(generated_word(random) + generated_word(random) + generated_word(random));
    }
    int answered = 0;
    for (const auto& question : questions) {
        for (const int limit : {1, 3, 10}) {
            std::vector<std::int64_t> expected;
            {
                auto db = learning_->connection();
                ASSERT_TRUE(db.ok());
                expected = full_ranking(**db, question, limit);
            }
            EXPECT_EQ(ids(recall_memories(*learning_, question, limit)), expected) << question << ", limit " << limit;
            if (!expected.empty()) ++answered;
        }
    }
    // More than nine tenths of the 1389 question-and-limit pairs must find something, so that
    // agreement on empty answers cannot carry the test.
    EXPECT_GT(answered, static_cast<int>(questions.size() * 3 * 9 / 10));
}

// --- the memory commands ----------------------------------------------------

TEST_F(MemoriesTest, AddMemoryChecksItsRequest) {
    const std::string long_text(2001, 'x');
    // Each bad request must fail with a message holding the given fragment. The last case shows
    // the missing-field error coming from request parsing.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"content", " \u3000\n"}, {"category", "work"}}, "记忆内容不能为空"},
        {{{"content", long_text}, {"category", "work"}}, "记忆内容太长"},
        {{{"content", "好"}, {"category", "forever"}}, "记忆类别无效"},
        {{{"content", "好"}, {"category", "short_term"}, {"expiresAt", "now"}}, "过期时间格式不对"},
        {{{"content", "好"}, {"category", "short_term"}, {"expiresAt", "2460000"}}, "过期时间格式不对"},
        {{{"content", "好"}, {"category", "short_term"}, {"expiresAt", "2020-01-01 00:00:00"}}, "过期时间已经过去"},
        {{{"content", "好"}, {"category", "work"}, {"source", std::string(201, 's')}}, "记忆来源太长"},
        {{{"category", "work"}}, "missing field `content`"},
    };
    for (const auto& [request, error] : cases) {
        auto answer = surface.call("add_memory", {{"request", request}});
        ASSERT_FALSE(answer.ok()) << request.dump();
        EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
    }
    // No rejected request may leave a row behind.
    EXPECT_EQ(number("SELECT count(*) FROM memories"), 0);

    // 2,000 characters (not bytes) are allowed; the text is trimmed.
    std::string longest;
    // 2000 CJK characters take 6000 UTF-8 bytes. They are accepted, so the 2000 limit counts
    // characters, and 2001 ASCII characters above are rejected.
    for (int i = 0; i < 2000; ++i) longest += "字";
    auto added = surface.call("add_memory", {{"request", {{"content", "  " + longest + "\n"}, {"category", "work"}}}});
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ((*added)["content"], longest);
}

TEST_F(MemoriesTest, AddMemoryAnswersTheEntryAndShortTermOnesExpireInSevenDays) {
    auto added = surface.call(
        "add_memory", {{"request", {{"content", "下周做满减"}, {"category", "short_term"}, {"source", "对话"}}}});
    ASSERT_TRUE(added.ok()) << added.error();
    const Json& entry = *added;
    std::vector<std::string> keys;
    // The answer's keys must come in exactly this order.
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "category", "content", "keywords", "source", "createdAt",
                                              "expiresAt", "accessCount"}));
    EXPECT_EQ(entry["source"], "对话");
    EXPECT_EQ(entry["accessCount"], 0);
    // julianday turns both timestamps into days. Rounding their difference to an integer checks
    // that a short-term memory without expiresAt gets seven days.
    EXPECT_EQ(number("SELECT CAST(round(julianday('" + entry["expiresAt"].get<std::string>() + "') - julianday('" +
                     entry["createdAt"].get<std::string>() + "')) AS INTEGER)"),
              7);

    auto zoned = surface.call(
        "add_memory",
        {{"request",
          {{"content", "活动结束"}, {"category", "short_term"}, {"expiresAt", "2099-06-30T18:00:00+08:00"}}}});
    ASSERT_TRUE(zoned.ok()) << zoned.error();
    // The +08:00 offset is subtracted, so 18:00 local is stored as 10:00 UTC.
    EXPECT_EQ((*zoned)["expiresAt"], "2099-06-30 10:00:00");  // stored as UTC
    // The date picker's form (toISOString) is kept to the second, and listed.
    auto picked = surface.call(
        "add_memory",
        {{"request",
          {{"content", "鸭血换供应商"}, {"category", "short_term"}, {"expiresAt", "2099-03-01T10:00:00.000Z"}}}});
    ASSERT_TRUE(picked.ok()) << picked.error();
    // The browser's millisecond form is cut to whole seconds, and listing returns the stored value
    // unchanged.
    EXPECT_EQ((*picked)["expiresAt"], "2099-03-01 10:00:00");
    auto listed = surface.call("list_memories", {{"query", "鸭血"}});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ((*listed)["items"][0]["expiresAt"], "2099-03-01 10:00:00");
    auto lasting = surface.call("add_memory", {{"request", {{"content", "长期经验"}, {"category", "long_term"}}}});
    ASSERT_TRUE(lasting.ok());
    EXPECT_TRUE((*lasting)["expiresAt"].is_null());
}

TEST_F(MemoriesTest, ListMemoriesFiltersPagesAndLeavesAccessCountsAlone) {
    const auto first = add("午市套餐 翻台率", "work");
    const auto second = add("晚市 翻台率 提升", "long_term");
    const auto third = add("会员储值", "long_term");
    // Dates follow ids, so the default listing, newest first, reads third, second, first.
    exec("UPDATE memories SET created_at = '2024-01-0' || id || ' 00:00:00'");
    // An already expired short-term memory is included. Neither the listing nor the total may
    // count it.
    exec(
        "INSERT INTO memories (category, content, expires_at) VALUES ('short_term', '翻台率 过期', datetime('now', '-1 "
        "hour'))");

    const auto list = [&](Json args) {
        auto answer = surface.call("list_memories", args);
        EXPECT_TRUE(answer.ok()) << answer.error();
        std::vector<std::int64_t> result;
        if (answer) {
            for (const auto& item : (*answer)["items"]) result.push_back(item["id"].get<std::int64_t>());
            result.insert(result.begin(), (*answer)["total"].get<std::int64_t>());
        }
        return result;  // total, then the ids
    };
    // The answer holds the total first, then the ids. The total is 3, not 4, because the expired
    // row is left out.
    EXPECT_EQ(list(Json::object()), (std::vector<std::int64_t>{3, third, second, first}));
    EXPECT_EQ(list({{"query", "翻台率"}}), (std::vector<std::int64_t>{2, second, first}));
    EXPECT_EQ(list({{"query", "翻台率 提升"}}), (std::vector<std::int64_t>{1, second}));
    // The total counts every match, while limit and offset only choose which items are returned.
    EXPECT_EQ(list({{"category", "long_term"}, {"limit", 1}}), (std::vector<std::int64_t>{2, third}));
    EXPECT_EQ(list({{"category", "long_term"}, {"limit", 1}, {"offset", 1}}), (std::vector<std::int64_t>{2, second}));
    // Listing, unlike find_memories, does not count accesses.
    EXPECT_EQ(number("SELECT sum(access_count) FROM memories"), 0);

    // limit must be between 1 and 200, and offset must not be negative. A string limit fails while
    // the arguments are read, and that error names the field.
    for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{{{{"limit", 0}}, "每页条数"},
                                                                               {{{"limit", 201}}, "每页条数"},
                                                                               {{{"offset", -1}}, "起始位置"},
                                                                               {{{"category", "x"}}, "记忆类别无效"},
                                                                               {{{"limit", "ten"}}, "limit"}}) {
        auto answer = surface.call("list_memories", args);
        ASSERT_FALSE(answer.ok()) << args.dump();
        EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
    }
}

TEST_F(MemoriesTest, UpdateAndDeleteKeepTheIndexInStep) {
    const auto id = add("门店 租金 太高");
    auto updated =
        surface.call("update_memory", {{"id", id}, {"content", "门店 人流 不足"}, {"category", "short_term"}});
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ((*updated)["content"], "门店 人流 不足");
    // Moving a memory to short_term without an expiresAt gives it the default seven days, just as
    // adding one does.
    EXPECT_FALSE((*updated)["expiresAt"].is_null());  // a short-term memory gets its 7 days
    EXPECT_TRUE(ids(find_memories(*learning_, "租金", 3)).empty());
    EXPECT_EQ(ids(find_memories(*learning_, "人流", 3)), std::vector<std::int64_t>{id});

    // A null expiresAt together with long_term clears the expiry. Content that is left out stays
    // as it was.
    auto kept = surface.call("update_memory", {{"id", id}, {"category", "long_term"}, {"expiresAt", nullptr}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_TRUE((*kept)["expiresAt"].is_null());
    EXPECT_EQ((*kept)["content"], "门店 人流 不足");

    for (const auto& [args, error] :
         std::vector<std::pair<Json, std::string>>{{{{"id", id}}, "没有要修改的内容"},
                                                   {{{"id", id}, {"content", ""}}, "记忆内容不能为空"},
                                                   {{{"id", id}, {"category", "x"}}, "记忆类别无效"},
                                                   {{{"id", id}, {"expiresAt", "tomorrow"}}, "过期时间格式不对"},
                                                   {{{"id", 999}, {"content", "新"}}, "记忆不存在（编号 999）"}}) {
        auto answer = surface.call("update_memory", args);
        ASSERT_FALSE(answer.ok()) << args.dump();
        EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
    }

    ASSERT_TRUE(surface.call("delete_memory", {{"id", id}}).ok());
    // After the delete, the index no longer holds the memory's terms.
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '人流'"), 0);
    // Deleting the same id again must fail with the not-found message rather than succeed quietly.
    auto again = surface.call("delete_memory", {{"id", id}});
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("记忆不存在"), std::string::npos);
    exec("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')");
}

TEST_F(MemoriesTest, TermCountsFollowEveryWrite) {
    // After each step, the counts kept in memory_terms must equal the index's own per-term counts.
    // The step name appears in any failure.
    const auto agree = [&](const char* step) {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        const auto [index, kept] = term_counts(**db);
        EXPECT_FALSE(kept.empty()) << step;
        EXPECT_EQ(kept, index) << step;
    };
    // The two identical memories each hold 门店 twice, yet a term counts once per memory, so 门店
    // counts 2 here, not 4.
    const auto first = add("门店租金太高 POS 门店");
    const auto second = add("门店租金太高 POS 门店");
    add("外卖 定价 成本", "short_term");
    agree("added");
    ASSERT_TRUE(surface.call("update_memory", {{"id", first}, {"content", "门店人流不足"}}).ok());
    ASSERT_TRUE(surface.call("update_memory", {{"id", second}, {"category", "work"}}).ok());
    agree("updated");
    // The id is renumbered through raw SQL, so the counts must follow an id change made outside
    // the commands.
    exec("UPDATE memories SET id = 100 WHERE id = " + std::to_string(second));
    ASSERT_TRUE(surface.call("delete_memory", {{"id", first}}).ok());
    agree("renumbered and deleted");
    exec("UPDATE memories SET expires_at = '2000-01-01 00:00:00' WHERE category = 'short_term'");
    // The search removes the expired short-term memory, and its terms must leave memory_terms too.
    ASSERT_TRUE(find_memories(*learning_, "门店", 3).ok());  // purges the expired memory
    agree("purged");
    // 外卖 existed only in the purged memory and 人流 only in the deleted one. Terms whose count
    // reaches zero disappear as rows.
    EXPECT_EQ(number("SELECT count(*) FROM memory_terms WHERE term IN ('外卖', '人流')"), 0);
}

TEST(MemoryCommands, AnswerNotInitialisedWhileTheSlotIsEmpty) {
    koripan::testing::CommandHarness harness;
    // An empty Guarded<LearningSlot> stands for a database that was never opened. Each command
    // must answer with exactly kLearningNotInitialised.
    Guarded<LearningSlot> learning;
    register_commands(harness.surface, learning);
    const std::vector<std::pair<std::string, Json>> calls = {
        {"add_memory", {{"request", {{"content", "好"}, {"category", "work"}}}}},
        {"list_memories", Json::object()},
        {"update_memory", {{"id", 1}, {"content", "好"}}},
        {"delete_memory", {{"id", 1}}},
        {"get_active_rules", Json::object()},
    };
    for (const auto& [name, args] : calls) {
        auto answer = harness.surface.call(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), kLearningNotInitialised) << name;
    }
}

// --- migration, budgets, checkpoints, file modes -----------------------------

// A database as the earlier program wrote it: the default tokenizer and a
// trigger that re-indexed every update.
void write_earlier_database(const std::filesystem::path& file) {
    // The plain sqlite3 API is used, so no custom tokenizer is registered and the table uses
    // FTS5's default one.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // This update trigger re-indexes on any column change and there is no delete trigger. The
    // first row's access_count of 4 is checked later as 5 after one find.
    const char* schema = R"sql(
CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT NOT NULL CHECK (category IN ('work', 'short_term', 'long_term')), content TEXT NOT NULL,
    source TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, expires_at DATETIME, access_count INTEGER DEFAULT 0);
CREATE VIRTUAL TABLE memories_fts USING fts5(content, content = 'memories', content_rowid = 'rowid');
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END;
CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content);
    INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END;
INSERT INTO memories (category, content, source, created_at, access_count) VALUES
    ('long_term', '菜单定价要参考食材成本和竞品', 'import', '2024-03-01 08:00:00', 4),
    ('work', 'Meituan fee is 20 percent', NULL, '2024-03-02 08:00:00', 0);
)sql";
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A learning.db as the previous version left it: the index of today's form,
// triggers that keep no term counts, and no `memory_terms`.
constexpr const char* kPreviousTriggers = R"sql(
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END;
CREATE TRIGGER memories_au AFTER UPDATE OF id, content ON memories WHEN old.content IS NOT new.content OR old.id IS NOT new.id BEGIN INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END;
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); END;
)sql";

// Returns how many memories the chat lookup finds for a question, or 0 after recording a failure.
std::size_t recalled_count(LearningState& learning, const std::string& question) {
    auto recalled = recall_memories(learning, question, 3);
    EXPECT_TRUE(recalled.ok()) << recalled.error();
    return recalled ? recalled->size() : 0;
}

void write_previous_database(const std::filesystem::path& file) {
    auto db = sqlite::Connection::open(file);
    ASSERT_TRUE(db.ok()) << db.error();
    // The tokenizer must be registered on this connection first, because the CREATE VIRTUAL TABLE
    // below names cjk_bigram.
    ASSERT_TRUE(register_cjk_bigram_tokenizer(*db).ok());
    const std::string schema = std::string(R"sql(
CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT NOT NULL CHECK (category IN ('work', 'short_term', 'long_term')), content TEXT NOT NULL,
    source TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, expires_at DATETIME, access_count INTEGER DEFAULT 0);
CREATE VIRTUAL TABLE memories_fts USING fts5(content, content = 'memories', content_rowid = 'rowid', tokenize = 'cjk_bigram');
)sql") + kPreviousTriggers + R"sql(
INSERT INTO memories (category, content) VALUES
    ('long_term', '鸭血要冷藏，开封后当天用完'), ('work', '周末晚市要多排一名服务员'), ('work', '顾客投诉先道歉再解决'),
    ('work', '顾客生日送长寿面'), ('work', '老顾客储值打九折'), ('work', '顾客点评要每天回复');
)sql";
    // Four of the six memories hold 顾客, which is too common to recall.
    ASSERT_TRUE(db->execute(schema.c_str()).ok()) << db->error_message();
}

TEST(MemoryIndexMigration, PreviousDatabaseGetsItsTermCountsAndRecallsAsBefore) {
    TempHome home;
    const auto file = home.root() / "previous.db";
    write_previous_database(file);
    const auto counts_agree = [](LearningState& learning) {
        auto db = learning.connection();
        ASSERT_TRUE(db.ok());
        const auto [index, kept] = term_counts(**db);
        EXPECT_FALSE(kept.empty());
        EXPECT_EQ(kept, index);
    };
    {
        auto opened = LearningState::open(file);
        ASSERT_TRUE(opened.ok()) << opened.error();
        // The first open must build memory_terms from the existing index, so that the counts agree
        // right away.
        counts_agree(**opened);
        auto recalled = recall_memories(**opened, "鸭血怎么保存", 3);
        ASSERT_TRUE(recalled.ok()) << recalled.error();
        ASSERT_EQ(recalled->size(), 1u);
        EXPECT_EQ((*recalled)[0].content, "鸭血要冷藏，开封后当天用完");
        // 顾客 appears in four of six memories, so this question recalls nothing, as in the store
        // built by the commands.
        EXPECT_EQ(recalled_count(**opened, "顾客多了怎么办"), 0u);

        // The previous version opens the file again: its triggers come back and
        // it writes memories without counting their terms.
        auto db = (*opened)->connection();
        ASSERT_TRUE(db.ok());
        // The triggers are swapped back to ones that keep no term counts. The following insert and
        // delete change the index without updating memory_terms.
        for (const char* name : {"memories_ai", "memories_au", "memories_ad"}) {
            ASSERT_TRUE((*db)->execute(("DROP TRIGGER " + std::string(name)).c_str()).ok());
        }
        ASSERT_TRUE((*db)->execute(kPreviousTriggers).ok());
        ASSERT_TRUE((*db)->execute("INSERT INTO memories (category, content) VALUES ('work', '鸭血 周末 备货')").ok());
        ASSERT_TRUE((*db)->execute("DELETE FROM memories WHERE content LIKE '顾客生日%'").ok());
    }
    auto reopened = LearningState::open(file);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    counts_agree(**reopened);
    // Reopening must notice the stale counts and rebuild them. 鸭血 is now in two memories, and both
    // are recalled.
    EXPECT_EQ(recalled_count(**reopened, "鸭血怎么保存"), 2u);
}

TEST(MemoryIndexMigration, EarlierDatabaseIsReindexedAndItsMemoriesFound) {
    TempHome home;
    const auto file = home.root() / "earlier.db";
    write_earlier_database(file);

    // Opening rebuilds the index with the bigram tokenizer, so 定价 inside an unspaced run is found.
    auto opened = LearningState::open(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& learning = **opened;
    auto found = find_memories(learning, "定价", 5);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].content, "菜单定价要参考食材成本和竞品");
    EXPECT_EQ((*found)[0].created_at, "2024-03-01 08:00:00");
    // Data is kept through the rebuild. The count 4 written above becomes 5 because this find
    // counted one access.
    EXPECT_EQ((*found)[0].access_count, 5);
    // Latin text still matches regardless of case.
    auto latin = find_memories(learning, "MEITUAN fee", 5);  // Latin words as before, without case
    ASSERT_TRUE(latin.ok());
    EXPECT_EQ(latin->size(), 1u);
    auto recalled = recall_memories(learning, "我的菜单怎么定价比较好", 3);
    ASSERT_TRUE(recalled.ok());
    EXPECT_EQ(recalled->size(), 1u);

    {
        auto db = learning.connection();
        ASSERT_TRUE(db.ok());
        auto trigger = (*db)->prepare("SELECT sql FROM sqlite_master WHERE name = 'memories_au'");
        ASSERT_TRUE(trigger.ok());
        ASSERT_TRUE(trigger->step().value());
        // After the rebuild, the update trigger fires only on id or content changes.
        EXPECT_NE(trigger->text(0).find("UPDATE OF id, content"), std::string::npos);
        ASSERT_TRUE((*db)->execute("INSERT INTO memories_fts (memories_fts) VALUES ('integrity-check')").ok());
    }
    // Replacing the result with an error drops the LearningState, which closes the database before
    // it is opened a second time.
    opened = make_error("closed");
    // Opening again changes nothing.
    auto reopened = LearningState::open(file);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    auto again = find_memories(**reopened, "定价", 5);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->size(), 1u);
}

TEST_F(MemoriesTest, LookupsStopWhenTheirTimeBudgetIsSpent) {
    {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->execute("BEGIN").ok());
        // Every row shares 外卖, 定价 and 成本, and one in five also holds 鸭血. That is rare enough for
        // recall, so the lookup has many rows to rank.
        for (int i = 0; i < 3000; ++i) {
            auto insert = (*db)->prepare("INSERT INTO memories (category, content) VALUES ('work', ?1)");
            ASSERT_TRUE(insert.ok());
            const std::string rare = i % 5 == 0 ? " 鸭血" : "";  // a fifth: rare enough to recall
            ASSERT_TRUE(insert->bind(1, "外卖 定价 成本 第" + std::to_string(i) + "条" + rare).run().ok());
        }
        ASSERT_TRUE((*db)->execute("COMMIT").ok());
    }
    // A zero budget is spent before the lookup can finish. It must fail with the lookup prefix
    // followed by kQueryTimedOut.
    auto stopped = recall_memories(*learning_, "鸭血外卖定价成本", 3, std::chrono::milliseconds(0));
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), std::string("搜索记忆失败: ") + kQueryTimedOut);
    // No access count changed, so the stopped lookup wrote nothing.
    EXPECT_EQ(number("SELECT sum(access_count) FROM memories"), 0);

    // The connection is usable afterwards, with no transaction left open.
    EXPECT_EQ(ids(recall_memories(*learning_, "外卖定价成本 12", 3)).size(), 1u);
    auto db = learning_->connection();
    ASSERT_TRUE(db.ok());
    // A non-zero autocommit state means the stopped lookup left no transaction open on the
    // connection.
    EXPECT_NE(sqlite3_get_autocommit((*db)->handle()), 0);
}

TEST_F(MemoriesTest, CheckpointsRunInTheBackgroundAndFilesAreOwnerOnly) {
    ASSERT_NE(learning_->checkpointer(), nullptr);
    const std::string text(3000, 'x');
    // 1500 rows of 3000 bytes each push several megabytes into the write-ahead log. The loop below
    // waits up to 500 × 10 ms for the background checkpointer to report one.
    for (int i = 0; i < 1500; ++i) {
        auto db = learning_->connection();
        ASSERT_TRUE(db.ok());
        auto insert = (*db)->prepare(
            "INSERT INTO feedback (message_id, user_query, ai_response, feedback_type) VALUES ('m', ?1, 'a', "
            "'positive')");
        ASSERT_TRUE(insert.ok());
        ASSERT_TRUE(insert->bind(1, text).run().ok());
    }
    for (int i = 0; i < 500 && learning_->checkpointer()->checkpoints() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(learning_->checkpointer()->checkpoints(), 0);

    // A steady stream of small commits (searches counting accesses): the log
    // still gets back to its start instead of growing with every commit.
    for (int i = 0; i < 20; ++i) add("外卖 满减 活动 " + std::to_string(i));
    // The log file's size, read directly from the data folder.
    const auto wal_size = [&] { return std::filesystem::file_size(folder() / "learning.db-wal"); };
    const auto size_after_bulk = wal_size();
    // Each find commits an access-count update. Over 3000 such small commits, the log must grow by
    // less than 8 MiB past its size after the bulk writes.
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(find_memories(*learning_, "满减", 5).ok());
    EXPECT_LT(wal_size(), size_after_bulk + 8u * 1024 * 1024) << "the log kept growing";

    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Masking with 0777 keeps only the permission bits. The folder must be owner-only at 0700,
        // and the database, log and shared-memory files at 0600.
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(folder()), 0700u);
    for (const char* name : {"learning.db", "learning.db-wal", "learning.db-shm"})
        EXPECT_EQ(mode(folder() / name), 0600u) << name;
}

}  // namespace
}  // namespace koripan::learning
