// Menu analysis of a 100,000-row line-item XLSX (one row per order line,
// returns as negative lines) beside the yardstick of only inflating its parts
// and parsing their XML with the same libraries (libzip, libxml2's SAX
// parser), in the same run. Goals: at most 1.5× the yardstick's time, and a
// peak memory of at most 3× the workbook's inflated size. Each figure is the
// best of a few runs; the memory is measured in a child process per phase.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>

#include "menu/analysis.hpp"
#include "support/xlsx_builder.hpp"
#include "xlsx_yardstick.hpp"

using namespace koripan;
using bench::unzip_and_parse;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kDishes = 300;
constexpr int kRuns = 3;

std::string line_items() {
    std::mt19937 random(7);
    std::vector<std::vector<std::string>> rows{{"订单号", "下单时间", "菜品名称", "规格", "菜品大类", "单价", "数量", "销售额", "优惠金额"}};
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::size_t dish = random() % kDishes;
        const int price = 8 + static_cast<int>(dish % 90);
        const int quantity = random() % 50 == 0 ? -1 : 1 + static_cast<int>(random() % 3);
        rows.push_back({std::to_string(100000 + i), "2026-11-" + std::to_string(1 + i % 30) + " 12:30", "菜品" + std::to_string(dish),
                        dish % 4 == 0 ? "大份" : "默认", "分类" + std::to_string(dish % 12), std::to_string(price),
                        std::to_string(quantity), std::to_string(price * quantity), quantity > 0 && i % 9 == 0 ? "2" : "0"});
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

template <class F>
double best_ms(F work) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = SteadyClock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
    return best;
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Peak memory `work` adds, run once in a child process.
template <class F>
double peak_added_mb(F work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    return (peak - static_cast<double>(resident_bytes())) / (1024 * 1024);
}

}  // namespace

int main() {
    const std::string bytes = line_items();
    const double inflated_mb = static_cast<double>(unzip_and_parse(bytes)) / (1024 * 1024);
    std::cout << std::fixed << std::setprecision(1) << "workbook: " << kRows << " line items, "
              << static_cast<double>(bytes.size()) / (1024 * 1024) << " MB, " << inflated_mb << " MB inflated; "
              << analyse(bytes) << " dishes\n";

    const double yardstick = best_ms([&] { unzip_and_parse(bytes); });
    const double analysis = best_ms([&] { analyse(bytes); });
    std::cout << "unzip + parse XML only: " << yardstick << " ms\n"
              << "read + analyse:         " << analysis << " ms  (" << std::setprecision(2) << analysis / yardstick
              << "× the yardstick; goal ≤ 1.5×)\n";

    const double memory = peak_added_mb([&] { analyse(bytes); });
    std::cout << std::setprecision(1) << "peak memory added by read + analyse: " << memory << " MB  ("
              << std::setprecision(2) << memory / inflated_mb << "× the inflated size; goal ≤ 3×)\n";
    return 0;
}
