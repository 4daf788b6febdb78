// Learning loop figures: memory search over 100,000 memories (or as many as
// the first argument says) (p99 wall and
// CPU of the search box and of the chat's lookup), beside the same searches
// read-only (no access counting, no commit: the limit) and beside the earlier
// setup (every update re-indexes, checkpoints inside the commit); hostile
// queries against the time budget; and 1,000 submit_feedback calls from 8
// threads, checked for lost rows; and the size learning.db reaches after 200
// feedbacks of 3 MB of text each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/commands.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/memory_text.hpp"

using namespace koripan;
using Clock = std::chrono::steady_clock;

namespace {

// How many memories the store holds: 100,000 unless given as the first
// argument (an owner's store holds about 1,000).
int memory_count = 100000;
// Each memory's content is 10 words drawn with replacement from the vocabulary and joined by
// single spaces.
constexpr int kWordsPerMemory = 10;
// Searches measured per setup; at 2,000 the p99 is the value at sorted index 1979.
constexpr int kSearches = 2000;
constexpr int kFeedbackThreads = 8;
// Total submit_feedback calls, split evenly over the threads: 1,000 / 8 = 125 each.
constexpr int kFeedbackCalls = 1000;

// 25 stems and the 20 endings below combine into a vocabulary of 500 words.
const std::vector<std::string> kStems = {"成本", "毛利", "选址", "菜单", "定价", "外卖",   "营销",  "员工", "租金",
                                         "翻台", "客单", "复购", "食材", "后厨", "门店",   "加盟",  "品牌", "会员",
                                         "排班", "库存", "点评", "套餐", "装修", "现金流", "供应链"};
const std::vector<std::string> kEndings = {"分析", "优化", "管理", "策略", "方案", "问题", "数据",
                                           "模型", "提升", "降低", "控制", "规划", "评估", "经验",
                                           "案例", "技巧", "标准", "流程", "指标", "复盘"};

// Stem-major order: all 20 endings of the first stem come first, so words[0] and words[1] share
// the first stem.
std::vector<std::string> vocabulary() {
    std::vector<std::string> words;
    for (const auto& stem : kStems) {
        for (const auto& ending : kEndings) words.push_back(stem + ending);
    }
    return words;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: the figure that does not depend on how
// busy the machine is.
double thread_cpu_millis() {
    // Per-thread CPU clock, so CPU used by the process's other threads is left out.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank with rounding: for 2,000 values p = 0.99 gives 0.99 × 1999 + 0.5 = 1979.51, so
    // index 1979; p = 0.5 gives index 1000.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Inserts memory_count random memories through the state's connection and returns false at the
// first step that fails.
bool fill_memories(learning::LearningState& state, const std::vector<std::string>& words, std::mt19937& random) {
    auto db = state.connection();
    if (!db) return false;
    sqlite::Connection& connection = **db;
    // One transaction for all rows, so the filling commits once instead of once per insert.
    if (!connection.execute("BEGIN")) return false;
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    for (int i = 0; i < memory_count; ++i) {
        std::string content;
        for (int w = 0; w < kWordsPerMemory; ++w) {
            if (w > 0) content += ' ';
            content += words[pick(random)];
        }
        const int k = kind(random);
        // Mostly lasting memories; some short-term ones that expire later.
        const char* category = k < 45 ? "work" : k < 90 ? "long_term" : "short_term";
        // ?1 appears twice, so the CASE sets expires_at 30 days ahead only for short_term rows and
        // leaves it NULL for the rest.
        auto insert = connection.prepare(
            "INSERT INTO memories (category, content, source, created_at, expires_at) VALUES "
            "(?1, ?2, 'bench', datetime('now', ?3), CASE WHEN ?1 = 'short_term' THEN datetime('now', '+30 days') END)");
        if (!insert) return false;
        // created_at steps back one minute per row and wraps every 5,000 rows; row 7123 gets
        // '-2123 minutes'.
        insert->bind(1, category).bind(2, content).bind(3, "-" + std::to_string(i % 5000) + " minutes");
        if (!insert->run()) return false;
    }
    return connection.execute("COMMIT").ok();
}

// Wall median and p99 and thread-CPU p99, all in ms, plus the mean number of rows a search
// returned.
struct Figures {
    double wall_p50 = 0, wall_p99 = 0, cpu_p99 = 0, results = 0;
};

// Runs `search` kSearches times on queries from `make_query` (same seed for
// every caller, so each setup sees the same queries).
template <class MakeQuery, class Search>
Figures measure(MakeQuery make_query, Search search) {
    // Fixed seed 7, apart from the filling seed 42, so every setup measured gets the identical
    // 2,000 queries.
    std::mt19937 random(7);
    std::vector<double> times, cpu_times;
    std::size_t found = 0;
    for (int i = 0; i < kSearches; ++i) {
        const std::string query = make_query(random);
        const auto start = Clock::now();
        // Both clocks are read around the same call: wall time includes waiting, thread CPU only
        // this thread's own work.
        const double cpu_start = thread_cpu_millis();
        auto result = search(query);
        cpu_times.push_back(thread_cpu_millis() - cpu_start);
        times.push_back(millis(Clock::now() - start));
        // Any failing search ends the whole program with status 1.
        if (!result) {
            std::cerr << "search failed: " << result.error() << "\n";
            std::exit(1);
        }
        found += *result;
    }
    // results is the mean row count; for example 9,000 rows over 2,000 searches gives 4.5.
    return {percentile(times, 0.5), percentile(times, 0.99), percentile(cpu_times, 0.99),
            static_cast<double>(found) / kSearches};
}

void print(const char* label, const Figures& figures) {
    std::cout << std::fixed << std::setprecision(3) << "  " << label << ": wall median " << figures.wall_p50
              << " ms, p99 " << figures.wall_p99 << " ms; CPU p99 " << figures.cpu_p99 << " ms ("
              << std::setprecision(1) << figures.results << " results each)\n";
}

// The same match, read only: no purge, no access counts, no commit.
Result<std::size_t> read_only_search(learning::LearningState& state, const std::string& match, int limit) {
    // Prepares the statement on each call, so preparation is part of every timed search.
    auto db = state.connection();
    if (!db) return std::move(db).take_error();
    auto search = (*db)->prepare(
        "SELECT m.id, m.content FROM memories_fts JOIN memories AS m ON m.id = memories_fts.rowid "
        "WHERE memories_fts MATCH ?1 ORDER BY m.access_count DESC, m.created_at DESC, m.id DESC LIMIT ?2");
    if (!search) return std::move(search).take_error();
    search->bind(1, match).bind(2, static_cast<std::int64_t>(limit));
    std::size_t rows = 0;
    for (;;) {
        // step() yields an error, an empty value at the end, or a row; rows are counted, and their
        // columns are never read.
        auto row = search->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return rows;
        ++rows;
    }
}

// The setup before background checkpoints and the narrowed trigger: every
// update re-indexes its row, and SQLite checkpoints inside the commit.
bool restore_earlier_setup(learning::LearningState& state) {
    auto db = state.connection();
    if (!db) return false;
    // Each step runs only if the one before it succeeded. The recreated trigger deletes and
    // re-inserts a row's full-text entry on every update, whatever columns changed, and
    // wal_autocheckpoint = 1000 makes SQLite checkpoint on commit once the log passes 1,000 pages.
    return (*db)->execute("DROP TRIGGER memories_au").ok() &&
           (*db)
               ->execute(
                   "CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN "
                   "INSERT INTO memories_fts (memories_fts, rowid, content) VALUES ('delete', old.id, old.content); "
                   "INSERT INTO memories_fts (rowid, content) VALUES (new.id, new.content); END")
               .ok() &&
           (*db)->execute("PRAGMA wal_autocheckpoint = 1000").ok();
}

void bench_search(const std::filesystem::path& dir) {
    const auto file = dir / "search.db";
    const auto words = vocabulary();
    {
        // Opened in its own block, so this state is destroyed before copy_file duplicates the
        // file.
        auto opened = learning::LearningState::open(file);
        if (!opened) {
            std::cerr << "open failed: " << opened.error() << "\n";
            std::exit(1);
        }
        std::mt19937 random(42);
        const auto fill_start = Clock::now();
        if (!fill_memories(**opened, words, random)) {
            std::cerr << "filling memories failed\n";
            std::exit(1);
        }
        std::cout << "memories: " << memory_count << " of " << kWordsPerMemory << " words from " << words.size()
                  << " (filled in " << std::fixed << std::setprecision(0) << millis(Clock::now() - fill_start)
                  << " ms)\n";
    }
    // dir is a fresh mkdtemp directory, so earlier.db does not exist yet; copy_file throws if the
    // target exists. Both setups then hold the same filled rows.
    std::filesystem::copy_file(file, dir / "earlier.db");

    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    const auto two_words = [&](std::mt19937& random) { return words[pick(random)] + " " + words[pick(random)]; };
    // What owners type: two subjects in one run of characters, with question words.
    const auto question = [&](std::mt19937& random) {
        // Both words sit inside one run of characters with no spaces, unlike two_words.
        return "我们" + words[pick(random)] + "和" + words[pick(random)] + "怎么做比较好？";
    };
    // Turns a Result holding a sized collection into a Result of its size and passes any error
    // through.
    const auto count = [](auto result) -> Result<std::size_t> {
        if (!result) return std::move(result).take_error();
        return result->size();
    };

    auto opened = learning::LearningState::open(file);
    auto earlier = learning::LearningState::open(dir / "earlier.db");
    // Only earlier gets the old trigger and checkpoint setting; state keeps the setup it was
    // opened with.
    if (!opened || !earlier || !restore_earlier_setup(**earlier)) {
        std::cerr << "opening the benchmark databases failed\n";
        std::exit(1);
    }
    auto& state = **opened;

    std::cout << "search box, two words, " << kSearches << " searches, limit 5 (goal: p99 wall <= 5 ms):\n";
    // now, before and bare each run the same 2,000 queries, in this order; now and bare share one
    // database.
    const Figures now =
        measure(two_words, [&](const std::string& q) { return count(learning::find_memories(state, q, 5)); });
    const Figures before =
        measure(two_words, [&](const std::string& q) { return count(learning::find_memories(**earlier, q, 5)); });
    const Figures bare = measure(
        two_words, [&](const std::string& q) { return read_only_search(state, *learning::all_words_match(q), 5); });
    print("now (background checkpoints, re-index on text changes only)", now);
    print("earlier setup, same run (re-index on every update, checkpoint in the commit)", before);
    print("limit: the same match read-only (no counting, no commit)", bare);
    // Ratios of p99 wall times; for example a p99 of 2.00 ms over a read-only 0.50 ms prints
    // 4.00x. The last figure divides by the 5 ms goal.
    std::cout << std::setprecision(2) << "  p99 wall ratio to the read-only limit: " << now.wall_p99 / bare.wall_p99
              << "x (earlier setup: " << before.wall_p99 / bare.wall_p99
              << "x); to the 5 ms goal: " << now.wall_p99 / 5.0 << "x\n";
    // checkpointer() may be null, in which case nothing is printed.
    if (const auto* checkpointer = state.checkpointer()) {
        std::cout << "  background checkpoints so far: " << checkpointer->checkpoints() << "\n";
    }

    std::cout << "chat lookup, owner-style question (\"我们X和Y怎么做比较好？\"), limit 3 (goal: p99 wall <= 10 ms):\n";
    const Figures chat = measure(question, [&](const std::string& q) {
        // Passes an explicit 5,000 ms budget; the hostile call below uses the default argument
        // instead.
        return count(learning::recall_memories(state, q, 3, std::chrono::milliseconds(5000)));
    });
    print("recall_memories", chat);

    // Hostile input: many prefix-looking words. The search box refuses more than
    // 16 words at once; the chat keeps 16 terms and its lookup stops at its budget.
    std::string hostile;
    // Builds 1,000 tokens of the form "w0* " through "w999* ", each looking like a prefix query.
    for (int i = 0; i < 1000; ++i) hostile += "w" + std::to_string(i) + "* ";
    const auto box_start = Clock::now();
    // Timed on its own; the outcome prints as "answered" or as its error text.
    auto refused = learning::find_memories(state, hostile, 5);
    const double box_ms = millis(Clock::now() - box_start);
    const auto chat_start = Clock::now();
    // Appends the first two vocabulary words, glued together, after the last token, so real terms
    // follow the hostile ones.
    auto chat_hostile = learning::recall_memories(state, hostile + words[0] + words[1], 3);
    const double chat_ms = millis(Clock::now() - chat_start);
    std::cout << std::setprecision(1) << "hostile 1,000-word query: search box " << box_ms << " ms ("
              << (refused ? "answered" : refused.error()) << "); chat lookup " << chat_ms << " ms, budget "
              << learning::kChatLookupBudget.count() << " ms ("
              << (chat_hostile ? std::to_string(chat_hostile->size()) + " results" : chat_hostile.error()) << ")\n";
}

// The learning commands on a surface of their own, over a learning.db in
// `data_home`.
struct LearningCommands {
    // Points XDG_DATA_HOME of the fixed environment at data_home, opens the learning database into
    // the slot with its messages sent to discarded streams, and registers the learning commands on
    // the surface.
    explicit LearningCommands(const std::filesystem::path& data_home) {
        env.set("XDG_DATA_HOME", data_home.string());
        std::ostringstream out, err;
        learning::open_learning_database(learning, env, out, err);
        learning::register_commands(surface, learning);
    }
    // Shuts the runtime down before any member is destroyed.
    ~LearningCommands() { runtime.shutdown(); }

    // Declaration order matters: surface is declared last because it takes references to the
    // members above and to *http, and so it is also destroyed first.
    FixedEnvironment env;
    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    EventBus events;
    Runtime runtime;
    std::unique_ptr<http::Client> http = http::make_curl_client();
    CommandSurface surface{state, events, runtime, env, *http, std::cout};
};

void bench_feedback(const std::filesystem::path& dir) {
    // Has its own data home, so this database starts empty and totalFeedbacks can be checked
    // against exactly 1,000.
    LearningCommands commands(dir / "feedback");
    auto& surface = commands.surface;

    // Five kinds cycled by i % 5: index 0 is positive, the other four are negative, and three of
    // those carry a reason.
    const std::vector<std::pair<const char*, std::optional<std::string>>> kinds = {
        {"positive", std::nullopt},
        {"negative", std::nullopt},
        {"negative", std::string("wrong")},
        {"negative", std::string("irrelevant")},
        {"negative", std::string("harmful")}};
    // Counters shared by all threads, hence atomic.
    std::atomic<int> failures{0};
    std::atomic<int> negatives{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kFeedbackThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes i = t, t + 8, t + 16 and so on; thread 3 gets 3, 11, ..., 995.
            // Together the threads cover 0..999 once each, 125 calls per thread.
            for (int i = t; i < kFeedbackCalls; i += kFeedbackThreads) {
                const auto& [type, reason] = kinds[static_cast<std::size_t>(i) % kinds.size()];
                Json req = {{"messageId", "msg-" + std::to_string(i)},
                            {"userQuery", "怎么提升营业额"},
                            {"aiResponse", "可以优化菜单结构"},
                            {"feedbackType", type}};
                if (reason) req["reason"] = *reason;
                // Counts negatives as they are sent: 4 of every 5 indices, so 800 of 1,000.
                if (std::string(type) == "negative") ++negatives;
                if (!surface.call("submit_feedback", {{"req", req}})) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double total = millis(Clock::now() - start);

    // Read only after every thread has joined, so all submissions are done.
    auto stats = surface.call("get_learning_stats", Json::object());
    std::int64_t merged = 0;
    if (stats) {
        // Sums the count of each topViolations entry to see how many negatives were merged into
        // cases.
        for (const auto& violation : (*stats)["topViolations"]) merged += violation["count"].get<std::int64_t>();
    }
    // intact needs the stats call to succeed, exactly 1,000 stored rows, merged equal to the
    // negatives sent (800), and no failed call.
    const bool intact =
        stats && (*stats)["totalFeedbacks"] == kFeedbackCalls && merged == negatives.load() && failures.load() == 0;
    // The per-call figure is total wall time over the calls with 8 threads running at once, not
    // the latency of a single call.
    std::cout << std::setprecision(0) << "submit_feedback: " << kFeedbackCalls << " calls from " << kFeedbackThreads
              << " threads in " << total << " ms (" << std::setprecision(2) << total / kFeedbackCalls
              << " ms per call); stored " << (stats ? (*stats)["totalFeedbacks"].get<std::int64_t>() : -1)
              << " feedback rows, " << merged << " of " << negatives.load() << " negative merged into cases, "
              << failures.load() << " failed: " << (intact ? "no lost row" : "ROWS LOST") << "\n";
}

// Feedback texts are capped when stored: what 200 feedbacks of 3 MB of text
// each (question, answer and comment of 1 MB) leave on disk.
void bench_feedback_sizes(const std::filesystem::path& dir) {
    LearningCommands commands(dir / "sizes");
    auto& surface = commands.surface;
    auto& learning = commands.learning;

    constexpr int kHugeFeedbacks = 200;
    // 1 << 20 = 1,048,576 bytes; each feedback sends three such fields, about 3 MB.
    const std::string megabyte(1 << 20, 'x');
    int failed = 0;
    for (int i = 0; i < kHugeFeedbacks; ++i) {
        Json req = {{"messageId", "huge-" + std::to_string(i)},
                    {"userQuery", megabyte},
                    {"aiResponse", megabyte},
                    {"feedbackType", "negative"},
                    {"reason", "wrong"},
                    {"comment", megabyte}};
        if (!surface.call("submit_feedback", {{"req", req}})) ++failed;
    }
    {
        // Done before the files are sized, so the log has been folded back into learning.db when
        // the sizes are summed.
        auto slot = learning.lock();
        if (slot) **slot = nullptr;  // closes the database, folding its log back in
    }
    std::uintmax_t bytes = 0;
    // rfind(..., 0) == 0 is a prefix test, so learning.db and any side files whose names start
    // with it, such as -wal or -shm, are summed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "sizes")) {
        if (entry.is_regular_file() && entry.path().filename().string().rfind("learning.db", 0) == 0)
            bytes += entry.file_size();
    }
    std::cout << std::setprecision(1) << "feedback sizes: " << kHugeFeedbacks << " feedbacks of 3 MB of text ("
              << failed << " refused) leave learning.db at " << static_cast<double>(bytes) / (1 << 20) << " MB\n";
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number; max raises that to at least 1 memory.
    if (argc > 1) memory_count = std::max(1, std::atoi(argv[1]));
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a writable
    // std::string.
    std::string pattern = (std::filesystem::temp_directory_path() / "koripan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    bench_search(dir);
    bench_feedback(dir);
    bench_feedback_sizes(dir);
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal is ignored.
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
