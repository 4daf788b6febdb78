// Process entry: registers the shared state and the commands, runs the startup
// hook, then shows the window (or, with --serve, serves the page on loopback).
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "common/environment.hpp"
#include "common/error_text.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "main/app_commands.hpp"
#include "main/startup.hpp"
#include "shell/http_server.hpp"
#include "shell/window.hpp"
#include "shell/window_module.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: koripan [--serve [--port N]] [--list-commands] [--help] [--version]\n"
    "\n"
    "  (no arguments)  open the desktop window\n"
    "  --serve         serve the app to a browser on 127.0.0.1 instead of a window\n"
    "  --port N        port for --serve (default: any free port)\n"
    "  --list-commands print the commands the page may call and their argument keys, as JSON\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Environment: HOME, KORIPAN_SKILLS_DIR, XDG_DATA_HOME, KORIPAN_SERVE_TOKEN,\n"
    "DEEPSEEK_API_KEY, DASHSCOPE_API_KEY, SILICONFLOW_API_KEY and their *_BASE_URL.\n";

struct Options {
    bool serve = false;
    bool list_commands = false;
    unsigned short port = 0;
};

int fail_usage(const std::string& message) {
    std::cerr << "koripan: " << message << "\n\n" << kUsage;
    return 2;
}

// {"name": ["key", ...], ...}: what the page's typed commands are checked against.
int print_command_list(const koripan::CommandSurface& surface) {
    koripan::Json listed = koripan::Json::object();
    for (const auto& name : surface.names()) listed[name] = *surface.argument_keys(name);
    koripan::Json& save_file = listed[koripan::shell::kSaveFileCommand] = koripan::Json::array();
    for (const char* key : koripan::shell::kSaveFileKeys) save_file.push_back(key);
    std::cout << listed.dump(2) << std::endl;
    return 0;
}

int run_exit_path(const std::string& description) {
    std::cerr << "error while running Koripan 膳策: " << description << std::endl;
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "koripan " << KORIPAN_VERSION << std::endl;
            return 0;
        }
        if (arg == "--serve") {
            options.serve = true;
        } else if (arg == "--list-commands") {
            options.list_commands = true;
        } else if (arg == "--port") {
            if (i + 1 >= argc) return fail_usage("--port needs a number");
            const std::string value = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                return fail_usage("--port needs a number from 0 to 65535");
            }
            options.port = static_cast<unsigned short>(port);
        } else {
            return fail_usage("unknown argument " + arg);
        }
    }
    if (options.port != 0 && !options.serve) return fail_usage("--port goes with --serve");

    koripan::survive_file_size_limit();
    const koripan::Environment& env = koripan::process_environment();
    koripan::ProcessState state;
    koripan::Guarded<koripan::learning::LearningSlot> learning;
    koripan::EventBus events;
    koripan::Runtime runtime;
    const auto http = koripan::http::make_curl_client();
    koripan::CommandSurface surface(state, events, runtime, env, *http, std::cout);
    auto history = std::make_shared<koripan::history::HistoryService>();
    koripan::register_all_commands(surface, learning, history);
    if (options.list_commands) {
        runtime.shutdown();
        return print_command_list(surface);
    }

    const auto startup_hook = [&] { koripan::run_startup_hook(env, state, learning, history.get()); };
    koripan::Result<void> outcome = options.serve ? koripan::shell::serve_loopback(surface, options.port, startup_hook)
                                                  : koripan::shell::run_window(surface, startup_hook);
    runtime.shutdown();
    if (!outcome) return run_exit_path(outcome.error());
    return 0;
}
