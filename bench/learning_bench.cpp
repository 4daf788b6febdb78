// Learning loop figures: memory search over 100,000 memories (median and p99
// of find_memories for two-word questions), and 1,000 submit_feedback calls
// from 8 threads, checked for lost rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/event_bus.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "learning/commands.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "ipc/command_surface.hpp"

using namespace koripan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMemories = 100000;
constexpr int kWordsPerMemory = 10;
constexpr int kSearches = 2000;
constexpr int kFeedbackThreads = 8;
constexpr int kFeedbackCalls = 1000;

const std::vector<std::string> kStems = {"成本", "毛利", "选址", "菜单", "定价", "外卖", "营销", "员工", "租金",
                                         "翻台", "客单", "复购", "食材", "后厨", "门店", "加盟", "品牌", "会员",
                                         "排班", "库存", "点评", "套餐", "装修", "现金流", "供应链"};
const std::vector<std::string> kEndings = {"分析", "优化", "管理", "策略", "方案", "问题", "数据", "模型", "提升", "降低",
                                           "控制", "规划", "评估", "经验", "案例", "技巧", "标准", "流程", "指标", "复盘"};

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
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

bool fill_memories(learning::LearningState& state, const std::vector<std::string>& words, std::mt19937& random) {
    auto db = state.connection();
    if (!db) return false;
    learning::Connection& connection = **db;
    if (!connection.execute("BEGIN")) return false;
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    for (int i = 0; i < kMemories; ++i) {
        std::string content;
        for (int w = 0; w < kWordsPerMemory; ++w) {
            if (w > 0) content += ' ';
            content += words[pick(random)];
        }
        const int k = kind(random);
        // Mostly lasting memories; some short-term ones that expire later.
        const char* category = k < 45 ? "work" : k < 90 ? "long_term" : "short_term";
        auto insert = connection.prepare(
            "INSERT INTO memories (category, content, source, created_at, expires_at) VALUES "
            "(?1, ?2, 'bench', datetime('now', ?3), CASE WHEN ?1 = 'short_term' THEN datetime('now', '+30 days') END)");
        if (!insert) return false;
        insert->bind(1, category).bind(2, content).bind(3, "-" + std::to_string(i % 5000) + " minutes");
        if (!insert->run()) return false;
    }
    return connection.execute("COMMIT").ok();
}

void bench_search(const std::filesystem::path& dir) {
    auto opened = learning::LearningState::open(dir / "search.db");
    if (!opened) {
        std::cerr << "open failed: " << opened.error() << "\n";
        std::exit(1);
    }
    auto& state = **opened;
    const auto words = vocabulary();
    std::mt19937 random(42);
    const auto fill_start = Clock::now();
    if (!fill_memories(state, words, random)) {
        std::cerr << "filling memories failed\n";
        std::exit(1);
    }
    std::cout << "memories: " << kMemories << " of " << kWordsPerMemory << " words from " << words.size()
              << " (filled in " << std::fixed << std::setprecision(0) << millis(Clock::now() - fill_start)
              << " ms)\n";

    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    const auto run = [&](const char* label, int words_per_query) {
        std::vector<double> times;
        std::vector<double> cpu_times;
        std::size_t found = 0;
        for (int i = 0; i < kSearches; ++i) {
            std::string query = words[pick(random)];
            for (int w = 1; w < words_per_query; ++w) query += " " + words[pick(random)];
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_millis();
            auto result = learning::find_memories(state, query, 5);
            cpu_times.push_back(thread_cpu_millis() - cpu_start);
            times.push_back(millis(Clock::now() - start));
            if (!result) {
                std::cerr << "search failed: " << result.error() << "\n";
                std::exit(1);
            }
            found += result->size();
        }
        std::cout << std::setprecision(3) << label << ": wall median " << percentile(times, 0.5) << " ms, p99 "
                  << percentile(times, 0.99) << " ms, max " << *std::max_element(times.begin(), times.end())
                  << " ms; CPU median " << percentile(cpu_times, 0.5) << " ms, p99 " << percentile(cpu_times, 0.99)
                  << " ms (" << kSearches << " searches, " << std::setprecision(1)
                  << static_cast<double>(found) / kSearches << " results each)\n";
    };
    run("search_memories, two-word question (goal p99 < 5 ms)", 2);
    run("search_memories, one-word question", 1);
}

void bench_feedback(const std::filesystem::path& dir) {
    FixedEnvironment env;
    env.set("XDG_DATA_HOME", (dir / "feedback").string());
    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    std::ostringstream out, err;
    learning::open_learning_database(learning, env, out, err);
    EventBus events;
    Runtime runtime;
    CommandSurface surface(state, events, runtime, env);
    learning::register_commands(surface, learning);

    const std::vector<std::pair<const char*, std::optional<std::string>>> kinds = {
        {"positive", std::nullopt}, {"negative", std::nullopt},  {"negative", std::string("wrong")},
        {"negative", std::string("irrelevant")}, {"negative", std::string("harmful")}};
    std::atomic<int> failures{0};
    std::atomic<int> negatives{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kFeedbackThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kFeedbackCalls; i += kFeedbackThreads) {
                const auto& [type, reason] = kinds[static_cast<std::size_t>(i) % kinds.size()];
                Json req = {{"messageId", "msg-" + std::to_string(i)},
                            {"userQuery", "怎么提升营业额"},
                            {"aiResponse", "可以优化菜单结构"},
                            {"feedbackType", type}};
                if (reason) req["reason"] = *reason;
                if (std::string(type) == "negative") ++negatives;
                if (!surface.call("submit_feedback", {{"req", req}})) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double total = millis(Clock::now() - start);

    auto stats = surface.call("get_learning_stats", Json::object());
    std::int64_t merged = 0;
    if (stats) {
        for (const auto& violation : (*stats)["topViolations"]) merged += violation["count"].get<std::int64_t>();
    }
    const bool intact = stats && (*stats)["totalFeedbacks"] == kFeedbackCalls && merged == negatives.load() &&
                        failures.load() == 0;
    std::cout << std::setprecision(0) << "submit_feedback: " << kFeedbackCalls << " calls from " << kFeedbackThreads
              << " threads in " << total << " ms (" << std::setprecision(2) << total / kFeedbackCalls
              << " ms per call); stored " << (stats ? (*stats)["totalFeedbacks"].get<std::int64_t>() : -1)
              << " feedback rows, " << merged << " of " << negatives.load() << " negative merged into cases, "
              << failures.load() << " failed: " << (intact ? "no lost row" : "ROWS LOST") << "\n";
    runtime.shutdown();
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "koripan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    bench_search(dir);
    bench_feedback(dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
