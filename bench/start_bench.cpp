// Start time of `koripan --serve`: process start to the ready line (the
// printed address), as a median over several runs, for later starts (data
// folder already set up) and the first start (creates the default account).
// The yardstick, measured in the same run, is the same program built without
// the window code (koripan_serve_only).
// Usage: start_bench [runs] [program]   (default 15 runs, the koripan built here)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from spawning `program --serve` with data under `home` to its
// ready line; negative when it printed none.
double time_to_ready(const std::string& program, const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "data");
    const auto started = Clock::now();
    auto child =
        bench::spawn({program, "--serve"}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string()});
    if (!child) return -1;
    const bool ready = child->wait_for("?token=") && child->wait_for("\n");
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!ready) std::cerr << program << " printed no ready line:\n" << child->printed;
    child->stop();
    return ready ? elapsed : -1;
}

struct Figures {
    std::vector<double> later;
    std::vector<double> first;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 15;
    const std::vector<std::string> programs = {argc > 2 ? argv[2] : KORIPAN_BINARY, KORIPAN_SERVE_ONLY_BINARY};
    const auto root = std::filesystem::temp_directory_path() / ("koripan-start-bench-" + std::to_string(::getpid()));

    std::vector<Figures> figures(programs.size());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        // One start to set up the data folder of the later starts (and warm the page cache).
        if (time_to_ready(programs[p], root / ("later-" + std::to_string(p))) < 0) return 1;
    }
    // Runs alternate between the programs so that a busy moment hits both.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const double later = time_to_ready(programs[p], root / ("later-" + std::to_string(p)));
            const auto fresh = root / ("first-" + std::to_string(p) + "-" + std::to_string(run));
            const double first = time_to_ready(programs[p], fresh);
            std::filesystem::remove_all(fresh);
            if (later < 0 || first < 0) return 1;
            figures[p].later.push_back(later);
            figures[p].first.push_back(first);
        }
    }
    std::filesystem::remove_all(root);

    const double later = bench::median(figures[0].later);
    const double first = bench::median(figures[0].first);
    const double bare_later = bench::median(figures[1].later);
    const double bare_first = bench::median(figures[1].first);
    std::printf("--serve start to ready line, median of %d runs\n", runs);
    std::printf("                         koripan   without window code   ratio\n");
    std::printf("  later start          %7.1f ms   %7.1f ms            %5.2fx  (goal: at most 1.3x)\n", later,
                bare_later, later / bare_later);
    std::printf("  first start          %7.1f ms   %7.1f ms            %5.2fx\n", first, bare_first,
                first / bare_first);
    std::printf("  first / later start  %7.2fx                                (goal: at most 2x)\n", first / later);
    return 0;
}
