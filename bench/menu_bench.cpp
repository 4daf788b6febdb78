// Menu analysis of a 100,000-row line-item XLSX (one row per order line,
// returns as negative lines) beside the yardstick of only inflating its parts
// and parsing their XML with the same libraries (libzip, libxml2's SAX
// parser), in the same run. Goals: at most 1.5× the yardstick's time, and a
// peak memory of at most 3× the workbook's inflated size. Times are the best
// of a few runs, wall and CPU; the memory is measured in a child process.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>

#include "cpu_clock.hpp"
#include "menu/analysis.hpp"
#include "support/xlsx_builder.hpp"
#include "xlsx_yardstick.hpp"

using namespace koripan;
using bench::cpu_now_ms;
using bench::unzip_and_parse;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kDishes = 300;
constexpr int kRuns = 5;

std::string line_items() {
    std::mt19937 random(7);
    std::vector<std::vector<std::string>> rows{
        {"订单号", "下单时间", "菜品名称", "规格", "菜品大类", "单价", "数量", "销售额", "优惠金额"}};
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::size_t dish = random() % kDishes;
        const int price = 8 + static_cast<int>(dish % 90);
        const int quantity = random() % 50 == 0 ? -1 : 1 + static_cast<int>(random() % 3);
        rows.push_back({std::to_string(100000 + i), "2026-11-" + std::to_string(1 + i % 30) + " 12:30",
                        "菜品" + std::to_string(dish), dish % 4 == 0 ? "大份" : "默认",
                        "分类" + std::to_string(dish % 12), std::to_string(price), std::to_string(quantity),
                        std::to_string(price * quantity), quantity > 0 && i % 9 == 0 ? "2" : "0"});
    }
    return testing::xlsx_file({{"明细", std::move(rows)}});
}

std::size_t analyse(const std::string& bytes) {
    const auto result = menu::analyze_menu({{{"明细.xlsx", bytes}}, std::nullopt, 0.35});
    if (!result) {
        std::cerr << "analysis failed: " << result.error() << "\n";
        std::exit(1);
    }
    return result->at("dishes").size();
}

struct Timing {
    double wall_ms = 1e300;
    double cpu_ms = 1e300;
};

template <class F>
Timing best_of(F work) {
    Timing best;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = SteadyClock::now();
        const double cpu_start = cpu_now_ms();
        work();
        best.cpu_ms = std::min(best.cpu_ms, cpu_now_ms() - cpu_start);
        best.wall_ms =
            std::min(best.wall_ms, std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
    return best;
}

// A line of /proc/self/status in kilobytes ("VmHWM").
double status_kb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1));
    }
    return 0;
}

// The peak memory `work` adds, in a child process: free heap pages are
// handed back and the peak mark reset first, so that neither what the parent
// holds nor memory it freed (which the work could reuse unseen) counts.
template <class F>
double peak_added_mb(F work) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
        const double before = status_kb("VmRSS");
        work();
        const double added_mb = (status_kb("VmHWM") - before) / 1024;
        (void)!write(channel[1], &added_mb, sizeof added_mb);
        _exit(0);
    }
    close(channel[1]);
    double added_mb = -1;
    if (read(channel[0], &added_mb, sizeof added_mb) != sizeof added_mb) added_mb = -1;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return added_mb;
}

}  // namespace

int main() {
    const std::string bytes = line_items();
    const double inflated_mb = static_cast<double>(unzip_and_parse(bytes)) / (1024 * 1024);
    std::cout << std::fixed << std::setprecision(1) << "workbook: " << kRows << " line items, "
              << static_cast<double>(bytes.size()) / (1024 * 1024) << " MB, " << inflated_mb << " MB inflated; "
              << analyse(bytes) << " dishes\n";

    const Timing yardstick = best_of([&] { unzip_and_parse(bytes); });
    const Timing analysis = best_of([&] { analyse(bytes); });
    std::cout << "unzip + parse XML only: " << yardstick.wall_ms << " ms wall / " << yardstick.cpu_ms << " ms CPU\n"
              << "read + analyse:         " << analysis.wall_ms << " ms wall / " << analysis.cpu_ms << " ms CPU  ("
              << std::setprecision(2) << analysis.cpu_ms / yardstick.cpu_ms << "× the yardstick's CPU time, "
              << analysis.wall_ms / yardstick.wall_ms << "× its wall time; goal ≤ 1.5×)\n";

    const double memory = peak_added_mb([&] { analyse(bytes); });
    std::cout << std::setprecision(1) << "peak memory added by read + analyse: " << memory << " MB  ("
              << std::setprecision(2) << memory / inflated_mb << "× the inflated size; goal ≤ 3×)\n";
    return 0;
}
