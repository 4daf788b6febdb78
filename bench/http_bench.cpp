// The outgoing HTTP client against a loopback server: round trips with the
// connection kept versus a new client each time, many delayed transfers at
// once, how soon an abort ends a transfer, and the CPU an idle client uses.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "common/http_client.hpp"
#include "support/mock_http_server.hpp"

namespace {

using namespace koripan;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Uses a double millisecond duration, so sub-millisecond round trips keep their fraction instead
// of being cut to whole milliseconds.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sums user and system CPU time of the whole process from getrusage, so every thread counts; for
// example 1 s and 2,500 µs give 1000 + 2.5 = 1002.5 ms.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

http::Request request_to(const std::string& url) {
    http::Request request;
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.body = "{}";
    return request;
}

}  // namespace

int main() {
    testing::MockHttpServer server;
    const std::string url = server.base_url() + "/";
    auto client = http::make_curl_client();

    std::printf("http client\n");
    {
        constexpr int kRequests = 200;
        const auto start = Clock::now();
        // One client serves all 200 requests, so the server's connection count afterwards shows
        // how many connections the kept client needed.
        for (int i = 0; i < kRequests; ++i) (void)http::post_blocking(*client, request_to(url));
        const double kept = ms_since(start) / kRequests;
        // Read before the fresh-client loop; subtracting it later leaves only the connections the
        // new clients opened.
        const std::size_t kept_connections = server.connection_count();

        const auto fresh_start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            // A client is built and destroyed for each request, so its setup and teardown fall
            // inside the timing.
            const auto once = http::make_curl_client();
            (void)http::post_blocking(*once, request_to(url));
        }
        const double fresh = ms_since(fresh_start) / kRequests;
        std::printf(
            "  %d sequential requests: %.3f ms each over %zu connection(s); a new client (worker thread and "
            "connection) each time: "
            "%.3f ms each over %zu connections (ratio %.2f)\n",
            kRequests, kept, kept_connections, fresh, server.connection_count() - kept_connections, fresh / kept);
    }
    {
        constexpr int kTransfers = 100;
        constexpr int kDelay = 300;
        // Every later answer is held back 300 ms. A total near 300 ms (ratio near 1) means the 100
        // transfers overlapped, while one after another would take about 30 s (ratio 100).
        server.set_response(testing::MockResponse{200, "{}", "application/json", milliseconds(kDelay)});
        std::vector<std::future<http::Outcome>> pending;
        const auto start = Clock::now();
        for (int i = 0; i < kTransfers; ++i) {
            pending.push_back(
                std::async(std::launch::async, [&] { return http::post_blocking(*client, request_to(url)); }));
        }
        int answered = 0;
        // get() waits on each future in turn; only outcomes holding an http::Response count as
        // answered.
        for (auto& one : pending) answered += std::holds_alternative<http::Response>(one.get()) ? 1 : 0;
        const double took = ms_since(start);
        std::printf(
            "  %d transfers each answered after %d ms, started at once: %.0f ms in all (%d answered; "
            "ratio to one transfer %.2f)\n",
            kTransfers, kDelay, took, answered, took / kDelay);
    }
    {
        testing::MockResponse silent;
        // The server never replies, so each transfer can end only through the abort.
        silent.never_answer = true;
        server.set_response(silent);
        constexpr int kTries = 20;
        std::vector<double> latencies;
        for (int i = 0; i < kTries; ++i) {
            auto abort = std::make_shared<http::AbortSignal>();
            std::promise<void> ended;
            client->start(request_to(url), {}, abort, [&ended](http::Outcome) { ended.set_value(); });
            // Lets the transfer get under way, so the abort hits a running transfer rather than
            // one not yet started.
            std::this_thread::sleep_for(milliseconds(20));
            const auto start = Clock::now();
            abort->abort();
            // Waits for the completion callback; the span from just before abort() to here is the
            // latency.
            ended.get_future().wait();
            latencies.push_back(ms_since(start));
        }
        std::sort(latencies.begin(), latencies.end());
        // Of 20 sorted values, index 10 is the upper of the two middle ones and serves as the
        // median; back() is the worst, divided by the 100 ms limit for the ratio.
        std::printf("  abort to end of transfer: median %.3f ms, worst %.3f ms of %d (limit 100 ms, ratio %.3f)\n",
                    latencies[kTries / 2], latencies.back(), kTries, latencies.back() / 100.0);
    }
    {
        const double before = cpu_ms();
        // All aborted transfers have ended by now, so this is the process's CPU over 2 s while the
        // client has no work.
        std::this_thread::sleep_for(milliseconds(2000));
        std::printf("  idle client: %.2f ms CPU in 2 s\n", cpu_ms() - before);
    }
    client.reset();
    server.stop();
    return 0;
}
