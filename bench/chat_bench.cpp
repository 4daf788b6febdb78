// chat_stream against a mock provider that answers at once: the time spent
// beyond the scripted pauses (goal: under 5 ms per question, total / pauses
// <= 1.01), and 100 concurrent questions finishing in about the time of one,
// since pauses are timers that hold no thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <vector>

#include "ai_engine/commands.hpp"
#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoints.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/event_bus.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "support/mock_http_server.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace koripan;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Json request_for(const char* question) {
    return Json{{"request", {{"messages", Json::array({Json{{"role", "user"}, {"content", question}}})}}}};
}

struct Scenario {
    const char* label;
    const char* question;
    double pause_ms;
};

}  // namespace

int main() {
    testing::TempHome home;
    testing::MockHttpServer provider(
        testing::MockResponse{200, R"({"choices":[{"message":{"content":"好的"}}],"usage":{"total_tokens":3}})"});
    home.env().set("DEEPSEEK_API_KEY", "bench-key");
    home.env().set("DEEPSEEK_BASE_URL", provider.base_url());

    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    EventBus events;
    Runtime runtime;
    const auto http = http::make_curl_client();
    CommandSurface surface(state, events, runtime, home.env(), *http);
    ai_engine::register_commands(
        surface, learning,
        std::make_shared<ai_engine::EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()));
    std::atomic<long> events_seen{0};
    events.subscribe([&](const std::string&, const Json&) { ++events_seen; });
    {
        auto locked = state.app_state.lock();
        (*locked)->is_authenticated = true;
        (*locked)->current_user = UserInfo{"1", "bench@example.com", "user", std::nullopt, "0"};
    }

    // Warm up the client, the connection path and the allocator.
    (void)surface.call("chat_stream", request_for("火锅"));

    const std::vector<Scenario> scenarios{
        // one matched entry, no calculation: 200 + 300 + 400 + 500 + 100
        {"1 skill, no calculation", "火锅怎么做", 1500.0},
        // five matched entries (three shown) and a calculation: 200 + 300 + 3*400 + 400 + 500 + 100
        {"5 skills + calculation", "我想开个外卖店，成本怎么算", 2700.0},
    };
    constexpr int kRuns = 7;
    std::printf("chat_stream, sequential, mock provider answering at once (%d runs each)\n", kRuns);
    for (const auto& scenario : scenarios) {
        std::vector<double> beyond;
        double total = 0;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            auto result = surface.call("chat_stream", request_for(scenario.question));
            const double elapsed = ms_since(start);
            if (!result) {
                std::printf("  failed: %s\n", result.error().c_str());
                return 1;
            }
            total += elapsed;
            beyond.push_back(elapsed - scenario.pause_ms);
        }
        std::sort(beyond.begin(), beyond.end());
        const double mean = total / kRuns;
        std::printf("  %-26s pauses %6.0f ms  mean %8.2f ms  beyond pauses: median %6.2f ms, mean %6.2f ms, "
                    "worst %6.2f ms  ratio %.4f\n",
                    scenario.label, scenario.pause_ms, mean, beyond[beyond.size() / 2], mean - scenario.pause_ms,
                    beyond.back(), mean / scenario.pause_ms);
    }

    // What the figures above include that is not the engine's own work: how
    // late a timer fires on this machine, and one round trip to the mock.
    {
        constexpr int kPauses = 20;
        std::promise<double> lateness;
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                double late = 0;
                for (int i = 0; i < kPauses; ++i) {
                    const auto start = Clock::now();
                    co_await pause_for(std::chrono::milliseconds(100));
                    late += ms_since(start) - 100.0;
                }
                lateness.set_value(late / kPauses);
            },
            asio::detached);
        constexpr int kRequests = 50;
        const ai_engine::CompletionCall call{provider.base_url() + "/chat/completions", "bench-key", "{}"};
        const auto start = Clock::now();
        for (int i = 0; i < kRequests; ++i) (void)http::post_blocking(*http, ai_engine::completion_request(call));
        const double round_trip = ms_since(start) / kRequests;
        std::printf("  for reference: a timer fires %.2f ms late on average; a provider round trip takes %.2f ms\n",
                    lateness.get_future().get(), round_trip);
    }

    constexpr int kConcurrent = 100;
    std::mutex mutex;
    std::condition_variable all_done;
    int finished = 0, failed = 0;
    const long events_before = events_seen;
    const std::size_t requests_before = provider.request_count();
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i) {
        surface.invoke("chat_stream", request_for("火锅怎么做"), [&](CommandResult result) {
            std::lock_guard<std::mutex> guard(mutex);
            if (!result) ++failed;
            if (++finished == kConcurrent) all_done.notify_one();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        all_done.wait(lock, [&] { return finished == kConcurrent; });
    }
    const double elapsed = ms_since(start);
    std::printf("chat_stream, %d concurrent questions (2 runtime threads, 4 blocking threads)\n", kConcurrent);
    std::printf("  wall %8.2f ms for pauses of 1500 ms each  ratio %.4f  failures %d  events %ld  requests %zu\n",
                elapsed, elapsed / 1500.0, failed, events_seen - events_before,
                provider.request_count() - requests_before);
    return failed == 0 ? 0 : 1;
}
