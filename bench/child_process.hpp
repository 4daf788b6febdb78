// Small process helpers for the benchmarks that start the built programs:
// spawn with captured output, wait for a line, kill a whole process group, and
// the CPU time a process tree has used so far (from /proc).
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Child {
    pid_t pid = -1;
    int output = -1;  // stdout and stderr of the child
    std::string printed;

    // Reads until `needle` has been printed; false on end of output or timeout.
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (printed.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{output, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(output, buffer, sizeof(buffer));
            if (n <= 0) return false;
            printed.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ends the child's whole process group (it was started as its leader).
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(100000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::close(output);
        pid = -1;
    }
};

// Starts `args` (args[0] is the program path) in its own process group with
// `extra_env` ("NAME=value") added to this process's environment.
inline std::optional<Child> spawn(const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_env = {}) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> environment(extra_env);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    Child child;
    const int failed = ::posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_ends[1]);
    if (failed != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    child.output = pipe_ends[0];
    return child;
}

// Seconds of user + system CPU used so far by `root` and all its descendants
// (children that already exited and were waited for are counted by the kernel
// in their parent's cutime/cstime).
inline double tree_cpu_seconds(pid_t root) {
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, double> cpu_of;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // Fields after the command name, which is in parentheses and may hold spaces.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> field;
        for (std::string f; fields >> f && field.size() < 15;) field.push_back(f);
        if (field.size() < 15) continue;
        const pid_t pid = std::stoi(name);
        parent_of[pid] = std::stoi(field[1]);
        // utime, stime, cutime, cstime are fields 14-17 of the line (11-14 here).
        cpu_of[pid] =
            (std::stod(field[11]) + std::stod(field[12]) + std::stod(field[13]) + std::stod(field[14])) / ticks;
    }
    double total = 0;
    for (const auto& [pid, cpu] : cpu_of) {
        for (pid_t p = pid; p > 1; p = parent_of.count(p) ? parent_of[p] : 0) {
            if (p == root) {
                total += cpu;
                break;
            }
        }
    }
    return total;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

}  // namespace bench
