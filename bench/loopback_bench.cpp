// Loopback transport figures: time from process start to the ready line, and
// the round trip of get_app_state over one keep-alive connection, and the time
// to refuse a body of 100,000 keys.
// Usage: loopback_bench [calls]   (default 10000)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "common/asio.hpp"

// The process's environment, passed to posix_spawn so the server inherits the HOME, XDG_DATA_HOME
// and token set below.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Truncates rather than rounds: for 10,000 values p = 0.99 gives 0.99 × 9999 = 9899.01, so
    // index 9899; p = 0.5 gives index 4999.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    // stoi throws on an argument that is not a number.
    const int calls = argc > 1 ? std::stoi(argv[1]) : 10000;
    // One directory per process id; the server's HOME and data home both point into it.
    const auto home = std::filesystem::temp_directory_path() / ("koripan-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "data");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("KORIPAN_SERVE_TOKEN", "bench-token", 1);

    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and the read end is closed. With the
    // parent's write end closed too, the parent's read sees end of file once the child stops
    // writing.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Writable char arrays, because posix_spawn takes char* arguments.
    char binary[] = KORIPAN_BINARY;
    char serve[] = "--serve";
    char* args[] = {binary, serve, nullptr};
    pid_t pid = 0;
    // Taken before the spawn, so the ready figure includes process creation.
    const auto started = Clock::now();
    if (::posix_spawn(&pid, binary, &actions, nullptr, args, environ) != 0) {
        std::cerr << "cannot start " << binary << "\n";
        return 1;
    }
    ::close(out[1]);

    std::string printed;
    std::smatch match;
    const std::regex ready(R"(http://127\.0\.0\.1:(\d+)/\?token=)");
    char buffer[4096];
    // Reads until the ready line's URL appears in everything printed so far; a read of 0 or less
    // means the child closed stdout or failed first.
    while (!std::regex_search(printed, match, ready)) {
        const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
        if (n <= 0) {
            std::cerr << "no ready line; output:\n" << printed;
            return 1;
        }
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    const double ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // match still refers into printed, which does not change after the last search.
    const auto port = static_cast<unsigned short>(std::stoi(match[1]));

    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    // Disables Nagle's delay, so each small request goes out at once instead of waiting.
    socket.set_option(tcp::no_delay(true));
    const auto request_with = [port](const std::string& body) {
        return "POST /ipc/get_app_state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nAuthorization: Bearer bench-token\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    // Kept across exchanges, so bytes read past one answer stay for the next.
    boost::asio::streambuf received;
    // Sends one request and reads its answer: the status line and the body.
    const auto exchange = [&](const std::string& request) {
        boost::asio::write(socket, boost::asio::buffer(request));
        // read_until may read past the blank line, so part of the body can already sit in
        // received; header_end counts the headers up to and including the blank line.
        const std::size_t header_end = boost::asio::read_until(socket, received, "\r\n\r\n");
        std::string headers(boost::asio::buffers_begin(received.data()),
                            boost::asio::buffers_begin(received.data()) + static_cast<std::ptrdiff_t>(header_end));
        received.consume(header_end);
        const auto length_at = headers.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; stoul stops at the carriage return after the
        // digits.
        const std::size_t length = std::stoul(headers.substr(length_at + 16));
        // Reads only the body bytes not already buffered.
        if (received.size() < length)
            boost::asio::read(socket, received, boost::asio::transfer_exactly(length - received.size()));
        std::string answer(boost::asio::buffers_begin(received.data()),
                           boost::asio::buffers_begin(received.data()) + static_cast<std::ptrdiff_t>(length));
        received.consume(length);
        // Returns the status line, a space, and the body.
        return headers.substr(0, headers.find("\r\n")) + " " + answer;
    };

    const std::string request = request_with("{}");
    std::vector<double> round_trips;
    round_trips.reserve(static_cast<std::size_t>(calls));
    // The same request goes over the same connection each time, and each round trip is timed on
    // its own.
    for (int i = 0; i < calls; ++i) {
        const auto sent = Clock::now();
        exchange(request);
        round_trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }

    std::string many_keys = "{";
    // 100,000 pairs such as "key0":0, each followed by a comma; the last comma is then overwritten
    // with the closing brace.
    for (int i = 0; i < 100'000; ++i) many_keys += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many_keys.back() = '}';
    const std::string many_keys_request = request_with(many_keys);
    const auto sent = Clock::now();
    const std::string many_keys_status = exchange(many_keys_request);
    const double many_keys_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);

    std::printf("start to ready line: %.1f ms (goal < 150 ms)\n", ready_ms);
    std::printf("get_app_state round trip over %d calls: median %.3f ms, p99 %.3f ms (goal: median < 0.3 ms)\n", calls,
                percentile(round_trips, 0.5), percentile(round_trips, 0.99));
    std::printf("body of 100,000 keys (%.1f MB) answered in %.1f ms: %s\n",
                static_cast<double>(many_keys.size()) / (1024.0 * 1024.0), many_keys_ms, many_keys_status.c_str());
    return 0;
}
