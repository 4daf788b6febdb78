// Conversation history figures over 10,000 conversations and 200,000 messages
// of one account: the first page of list_conversations, searches for rare and
// frequent Chinese words of three, two and one characters (median and p99),
// and saving a 50-message conversation (median), each beside its goal. Wall time and thread CPU time
// are both printed: on a busy machine the CPU figure is the stable one. The
// export of the whole history prints its peak memory beside the same export
// built as one JSON tree (how export_all worked before it was streamed).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "history/history_store.hpp"

using namespace koripan;
using namespace koripan::history;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kConversations = 10000;
constexpr int kMessagesPerConversation = 20;
constexpr int kBatch = 500;
constexpr int kRuns = 300;
const std::string kOwner = "bench-account";

const std::vector<std::string> kWords = {"门店", "客单价", "翻台率", "食材", "成本", "菜单",   "定价",   "外卖",
                                         "平台", "抽成",   "员工",   "排班", "租金", "装修",   "会员",   "复购",
                                         "营销", "抖音",   "团购",   "后厨", "出品", "标准化", "供应链", "库存",
                                         "损耗", "现金流", "加盟",   "品牌", "选址", "人流",   "商圈",   "套餐",
                                         "午市", "晚市",   "差评",   "好评", "服务", "培训",   "绩效",   "利润"};

std::string sentence(std::mt19937& random, int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
        text += kWords[random() % kWords.size()];
        text += i % 7 == 6 ? "。" : "，";
    }
    return text;
}

StoredConversation make_conversation(std::mt19937& random, int index, int messages) {
    StoredConversation conversation;
    conversation.id = "task_bench_" + std::to_string(index);
    conversation.title = sentence(random, 3);
    conversation.created_at = "2026-01-01T00:00:00.000Z";
    conversation.updated_at = format_iso_time(1767225600000 + static_cast<std::int64_t>(index) * 60000);
    for (int m = 0; m < messages; ++m) {
        StoredMessage message;
        message.id = "m" + std::to_string(m);
        message.role = m % 2 == 0 ? "user" : "assistant";
        message.content = sentence(random, m % 2 == 0 ? 12 : 60);
        // One message in a hundred names the dish the search looks for.
        if (random() % 100 == 0) message.content += "招牌宫保鸡丁的毛利率";
        message.time = "2026-01-01T00:00:00.000Z";
        if (message.role == "assistant") {
            message.model = "deepseek-v3";
            message.thinking_steps =
                R"([{"stepType":"analysis","title":"分析","content":"定价","icon":"🔍","durationMs":0}])";
        }
        conversation.messages.push_back(std::move(message));
    }
    return conversation;
}

double thread_cpu_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
    double median_wall, p99_wall, median_cpu, p99_cpu;
};

Figures measure(int runs, const std::function<void(int)>& work) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = SteadyClock::now();
        const double cpu_start = thread_cpu_millis();
        work(i);
        cpu.push_back(thread_cpu_millis() - cpu_start);
        wall.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
    const auto pick = [](std::vector<double> values, double q) {
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {pick(wall, 0.5), pick(wall, 0.99), pick(cpu, 0.5), pick(cpu, 0.99)};
}

// Kibibytes of a "Vm...:" line of /proc/self/status.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

// Megabytes the peak resident memory rose above the current one while `work` ran.
double peak_rise_mib(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const long before = status_kib("VmRSS");
    work();
    return static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
}

void report(const std::string& what, const Figures& f, double goal_ms, bool goal_is_p99) {
    const double judged = goal_is_p99 ? f.p99_wall : f.median_wall;
    std::cout << std::fixed << std::setprecision(2) << what << ": median " << f.median_wall << " ms (cpu "
              << f.median_cpu << "), p99 " << f.p99_wall << " ms (cpu " << f.p99_cpu << "); goal "
              << (goal_is_p99 ? "p99" : "median") << " <= " << goal_ms << " ms, ratio " << judged / goal_ms
              << std::endl;
}

}  // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("koripan-history-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto opened = HistoryStore::open(folder / "history.db");
    if (!opened) {
        std::cerr << opened.error() << std::endl;
        return 1;
    }
    HistoryStore& store = **opened;

    std::mt19937 random(20260420);
    const auto fill_start = SteadyClock::now();
    for (int start = 0; start < kConversations; start += kBatch) {
        std::vector<StoredConversation> batch;
        for (int i = start; i < start + kBatch; ++i)
            batch.push_back(make_conversation(random, i, kMessagesPerConversation));
        if (auto done = store.import(kOwner, ImportDocument{std::move(batch), std::nullopt}); !done) {
            std::cerr << done.error() << std::endl;
            return 1;
        }
    }
    std::cout << "filled " << kConversations << " conversations / " << kConversations * kMessagesPerConversation
              << " messages in " << std::chrono::duration<double>(SteadyClock::now() - fill_start).count() << " s, "
              << std::filesystem::file_size(folder / "history.db") / (1024 * 1024) << " MiB" << std::endl;

    std::size_t exported_bytes = 0;
    const double streamed = peak_rise_mib([&] {
        ExportWriter backup("2026-12-17T00:00:00.000Z");
        (void)store.for_each(kOwner, [&backup](const StoredConversation& c) { backup.add(c); });
        exported_bytes = std::move(backup).finish().size();
    });
    const double whole_tree = peak_rise_mib([&] {
        std::vector<StoredConversation> all;
        (void)store.for_each(kOwner, [&all](const StoredConversation& c) { all.push_back(c); });
        Json document = Json::object();
        document["exportedAt"] = "2026-12-17T00:00:00.000Z";
        Json items = Json::array();
        for (const auto& conversation : all) items.push_back(encode_conversation(conversation));
        document["conversations"] = std::move(items);
        exported_bytes = std::max(exported_bytes, document.dump(2).size());
    });
    std::cout << std::fixed << std::setprecision(1) << "export_all of a " << exported_bytes / (1024.0 * 1024.0)
              << " MiB history: peak memory +" << streamed << " MiB streamed (before, one JSON tree: +" << whole_tree
              << " MiB), ratio " << streamed / whole_tree << std::endl;

    std::int64_t listed = 0;
    report("list_conversations first page (50)",
           measure(kRuns, [&](int) { listed += store.list(kOwner, std::nullopt, 50, 0)->items.size(); }), 20, false);

    // The sidebar asks for pages of 10; the figures are for the first page of 50.
    const auto search = [&](const std::string& word, const std::string& what) {
        std::int64_t total = 0;
        bool exact = true;
        const auto figures = measure(kRuns, [&](int) {
            const auto page = store.list(kOwner, word, 50, 0);
            total = page->total;
            exact = page->total_exact;
        });
        report(
            "search " + word + ", " + what + " (" + (exact ? "" : "about ") + std::to_string(total) + " conversations)",
            figures, 30, true);
    };
    search("毛利率", "three characters, in few conversations");
    search("翻台率", "three characters, in most conversations");
    search("鸡丁", "two characters, in few conversations");
    search("门店", "two characters, in most conversations");
    search("店", "one character, in most conversations");

    // A streamed answer: the same 50-message conversation saved as its last
    // answer grows; then whole new 50-message conversations.
    StoredConversation streaming = make_conversation(random, kConversations + 1, 50);
    (void)store.save(kOwner, streaming);
    report("save_conversation, 50 messages, growing answer",
           measure(kRuns,
                   [&](int i) {
                       streaming.messages.back().content += sentence(random, 2) + std::to_string(i);
                       (void)store.save(kOwner, streaming);
                   }),
           10, false);
    std::vector<StoredConversation> fresh;
    for (int i = 0; i < kRuns; ++i) fresh.push_back(make_conversation(random, kConversations + 10 + i, 50));
    report("save_conversation, 50 messages, new conversation",
           measure(kRuns, [&](int i) { (void)store.save(kOwner, fresh[i]); }), 10, false);

    opened->reset();
    std::filesystem::remove_all(folder);
    return listed > 0 ? 0 : 1;
}
