// CPU of an idle desktop window: the program's window and, as the yardstick, a
// bare WebKitGTK window showing the same page (served by `koripan --serve`),
// each measured as the CPU its whole process tree uses over an idle stretch.
// Needs a display: `xvfb-run -a build/bench/window_idle_bench [seconds] [program]`
// (program: another koripan build to measure, by default the one built here).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "child_process.hpp"

namespace {

constexpr const char* kStartCheckLine = "[App] 启动检查完成";
// The page's start-up flourishes (the "online" ring beats a few times) are
// over by then; what follows is the steady idle state.
constexpr auto kSettle = std::chrono::seconds(6);

double idle_cpu(pid_t root, std::chrono::seconds span) {
    std::this_thread::sleep_for(kSettle);
    const double before = bench::tree_cpu_seconds(root);
    std::this_thread::sleep_for(span);
    return bench::tree_cpu_seconds(root) - before;
}

std::filesystem::path fresh_home(const std::string& name) {
    const auto home =
        std::filesystem::temp_directory_path() / ("koripan-window-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(home / "data");
    return home;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::cerr << "needs a display: run it as `xvfb-run -a " << argv[0] << "`\n";
        return 2;
    }
    const auto span = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 10);
    const std::string program = argc > 2 ? argv[2] : KORIPAN_BINARY;
    const std::vector<std::string> common_env = {"WEBKIT_DISABLE_DMABUF_RENDERER=1"};

    // The program's own window.
    const auto window_home = fresh_home("window");
    std::vector<std::string> window_env = common_env;
    window_env.push_back("HOME=" + window_home.string());
    window_env.push_back("XDG_DATA_HOME=" + (window_home / "data").string());
    window_env.push_back("KORIPAN_WEBVIEW_CONSOLE=1");
    auto window = bench::spawn({program}, window_env);
    if (!window || !window->wait_for(kStartCheckLine)) {
        std::cerr << "the window did not finish its start check; it printed:\n" << (window ? window->printed : "");
        return 1;
    }
    const double window_cpu = idle_cpu(window->pid, span);
    window->stop();

    // The same page in a bare WebKitGTK window.
    const auto bare_home = fresh_home("bare");
    std::vector<std::string> serve_env = common_env;
    serve_env.push_back("HOME=" + bare_home.string());
    serve_env.push_back("XDG_DATA_HOME=" + (bare_home / "data").string());
    auto server = bench::spawn({program, "--serve"}, serve_env);
    const std::regex ready(R"((http://127\.0\.0\.1:\d+/\?token=[0-9a-zA-Z]+))");
    std::smatch address;
    if (!server || !server->wait_for("?token=") || !server->wait_for("\n") ||
        !std::regex_search(server->printed, address, ready)) {
        std::cerr << "koripan --serve printed no address:\n" << (server ? server->printed : "");
        return 1;
    }
    auto bare = bench::spawn({BARE_WINDOW_BINARY, address[1].str()}, common_env);
    if (!bare || !bare->wait_for(kStartCheckLine)) {
        std::cerr << "the bare window did not finish the page's start check; it printed:\n"
                  << (bare ? bare->printed : "");
        server->stop();
        return 1;
    }
    const double bare_cpu = idle_cpu(bare->pid, span);
    bare->stop();
    server->stop();
    std::filesystem::remove_all(window_home);
    std::filesystem::remove_all(bare_home);

    std::printf("idle window, CPU of the process tree over %lld s (after %lld s to settle)\n",
                static_cast<long long>(span.count()), static_cast<long long>(kSettle.count()));
    std::printf("  koripan window      %6.3f s\n", window_cpu);
    std::printf("  bare WebKitGTK page %6.3f s\n", bare_cpu);
    std::printf("  ratio               %6.2fx  (goal: at most 0.1 s per 10 s)\n",
                bare_cpu > 0 ? window_cpu / bare_cpu : 0.0);
    return 0;
}
