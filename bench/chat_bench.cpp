// chat_stream against a mock provider that answers at once: the time spent
// beyond the scripted pauses (goal: under 5 ms per question, total / pauses
// <= 1.01), and 100 concurrent questions finishing in about the time of one,
// since pauses are timers that hold no thread. Then streamed answers: the time
// from the call to the first content event when the provider's first byte
// comes after T ms (goal: max(pauses, T) + 50 ms, since the request runs while
// the steps play), and 100 concurrent streamed questions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "ai_engine/commands.hpp"
#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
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
    CommandSurface surface(state, events, runtime, home.env(), *http, std::cout);
    ai_engine::register_commands(
        surface, learning,
        std::make_shared<ai_engine::EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()));
    std::atomic<long> events_seen{0};
    events.subscribe([&](const std::string&, const Json&) { ++events_seen; });
    // When each streamed question saw its first content event.
    std::mutex first_content_mutex;
    std::map<std::string, Clock::time_point> first_content;
    events.subscribe([&](const std::string&, const Json& payload) {
        if (payload.value("event_type", "") != "content_chunk" || !payload.contains("request_id")) return;
        std::lock_guard<std::mutex> guard(first_content_mutex);
        first_content.emplace(payload["request_id"].get<std::string>(), Clock::now());
    });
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
        std::printf(
            "  %-26s pauses %6.0f ms  mean %8.2f ms  beyond pauses: median %6.2f ms, mean %6.2f ms, "
            "worst %6.2f ms  ratio %.4f\n",
            scenario.label, scenario.pause_ms, mean, beyond[beyond.size() / 2], mean - scenario.pause_ms, beyond.back(),
            mean / scenario.pause_ms);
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

    // Streamed answers from a provider whose first byte comes after T ms.
    const std::string streamed_body =
        "data: {\"choices\":[{\"delta\":{\"content\":\"好的\"}}]}\n\n"
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1,\"total_tokens\":2}}\n\n"
        "data: [DONE]\n\n";
    const auto streamed_request = [](const std::string& request_id) {
        Json request = request_for("火锅怎么做");
        request["request"]["stream_answer"] = true;
        request["request"]["requestId"] = request_id;
        return request;
    };
    std::printf("chat_stream with stream_answer: time to the first content event (pauses 1500 ms)\n");
    for (int delay : {0, 1000, 5000}) {
        provider.set_response(
            testing::MockResponse{200, streamed_body, "text/event-stream", std::chrono::milliseconds(delay)});
        const std::string id = "first-content-" + std::to_string(delay);
        const auto asked = Clock::now();
        auto result = surface.call("chat_stream", streamed_request(id));
        if (!result) {
            std::printf("  failed: %s\n", result.error().c_str());
            return 1;
        }
        std::lock_guard<std::mutex> guard(first_content_mutex);
        const double first = std::chrono::duration<double, std::milli>(first_content[id] - asked).count();
        const double goal = std::max(1500.0, static_cast<double>(delay)) + 50.0;
        std::printf(
            "  provider's first byte after %5d ms: first content after %8.2f ms  goal <= %6.0f ms  ratio %.4f\n", delay,
            first, goal, first / goal);
    }

    provider.set_response(testing::MockResponse{200, streamed_body, "text/event-stream"});
    finished = 0;
    failed = 0;
    const auto streamed_start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i) {
        surface.invoke("chat_stream", streamed_request("concurrent-" + std::to_string(i)), [&](CommandResult result) {
            std::lock_guard<std::mutex> guard(mutex);
            if (!result) ++failed;
            if (++finished == kConcurrent) all_done.notify_one();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        all_done.wait(lock, [&] { return finished == kConcurrent; });
    }
    const double streamed_elapsed = ms_since(streamed_start);
    std::printf("chat_stream with stream_answer, %d concurrent questions\n", kConcurrent);
    std::printf("  wall %8.2f ms for pauses of 1500 ms each  ratio %.4f  failures %d\n", streamed_elapsed,
                streamed_elapsed / 1500.0, failed);
    return failed == 0 ? 0 : 1;
}
