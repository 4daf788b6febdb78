// Streamed answers: the provider stream with its retry rules and the bodies
// it reads, and chat_stream against a scripted HTTP client: early start, chunk
// pacing, usage and reasoning, errors inside the stream, stopping (streamed or
// not), and the rounds of calculator calls a model with tools makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ai_engine/commands.hpp"
#include "ai_engine/endpoints.hpp"
#include "ai_engine/provider_stream.hpp"
#include "ai_engine/tool_rounds.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/fake_http_client.hpp"
#include "support/temp_home.hpp"
#include "tools/model_tools.hpp"

namespace {

using namespace koripan;
using namespace koripan::ai_engine;
using koripan::testing::FakeAnswer;
using koripan::testing::FakeHttpClient;
using koripan::testing::sse_pieces;
using koripan::testing::TempHome;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Builds an HTTP response with the given status, a JSON error body whose message is "busy", and an
// optional Retry-After. Several tests expect that "busy" to follow the status text in the final
// error.
http::Response status(long code, std::optional<std::chrono::seconds> retry_after = std::nullopt) {
    return http::Response{code, R"({"error":{"message":"busy"}})", retry_after};
}

// A transfer failure with a reset message. The tests use it for a connection lost mid-body. The
// stream retries it only when no text has arrived yet.
http::Failure dropped() { return http::Failure{http::Failure::Kind::Transfer, "Connection reset by peer", 200, false}; }

// ------------------------------------------------------------ provider stream

struct StreamRun {
    // The progress snapshot taken once the stream reports finished, or when the 20 s deadline runs
    // out.
    StreamProgress progress;
    // Every request the fake client began, in order, each with its start time. The retry tests
    // measure the gap between attempts from these times.
    std::vector<FakeHttpClient::Started> started;
};

// Returns nullopt when there is no error. An EXPECT_EQ against an optional expectation therefore
// checks both that an error is absent and what its text is.
std::optional<std::string> error_text(const StreamProgress& progress) {
    if (!progress.error) return std::nullopt;
    return progress.error->text;
}

// Starts one ProviderStream on a fresh runtime and fake client, then polls its progress every 5
// ms. A run that hits the 20 s deadline returns an unfinished snapshot, which is why callers
// assert finished first.
StreamRun run_stream(std::vector<FakeAnswer> answers, StreamLimits limits = {}) {
    Runtime runtime;
    FakeHttpClient client(std::move(answers));
    auto wakeup = std::make_shared<Wakeup>();
    // The abort signal is new and never triggered, so only the scripted answers and the limits
    // decide how the stream ends. Limits default to the production values unless a test passes its
    // own.
    auto stream = ProviderStream::start(client, http::Request{"http://127.0.0.1:9/chat/completions", {}, "{}"},
                                        runtime.executor(), std::make_shared<http::AbortSignal>(), wakeup, limits);
    // Twenty seconds leaves room for the longest wait among the callers: a 2 s Retry-After plus
    // the second attempt.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!stream->progress().finished && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    return {stream->progress(), client.started()};
}

// Table test of the retry rule. A failure that passes the rule gets one more attempt, after a
// wait. A final failure, or a Retry-After above the cap, ends the stream with an error code.
TEST(ProviderStream, RetriesOnceBeforeAnyTextOnlyForPassingFailures) {
    // The answer for a second attempt. It is reached only when the first attempt is retried, and
    // it makes the content "好".
    const auto ok = FakeAnswer{{}, sse_pieces({"好"})};
    struct Case {
        const char* name;
        http::Outcome first_end;
        std::vector<std::string> first_pieces;
        std::size_t attempts;
        milliseconds min_gap;
        std::optional<std::string> error;
        // Compared only when the run ends with an error, so the kInternal default is never checked
        // for rows that succeed.
        ErrorCode code = ErrorCode::kInternal;  // of the error, when there is one
    };
    // Each row gives how the first attempt ends, how many attempts start, the least gap between
    // them, and the error, if any. For example, 429 with Retry-After 2 s waits at least 2000 ms,
    // while 30 s exceeds the 10 s cap and is reported at once. A drop after only a keep-alive
    // comment still counts as before any text.
    const std::vector<Case> cases{
        {"503", status(503), {}, 2, milliseconds(1000), std::nullopt},
        {"504", status(504), {}, 2, milliseconds(1000), std::nullopt},
        {"429 with Retry-After 2", status(429, std::chrono::seconds(2)), {}, 2, milliseconds(2000), std::nullopt},
        {"429 asking for more than 10 s",
         status(429, std::chrono::seconds(30)),
         {},
         1,
         {},
         "API error 429 Too Many Requests — busy",
         ErrorCode::kProviderBusy},
        {"401 is final", status(401), {}, 1, {}, "API error 401 Unauthorized — busy", ErrorCode::kProviderAuth},
        {"dropped before any text", dropped(), {": keep-alive\n\n"}, 2, milliseconds(1000), std::nullopt},
        {"closed before any chunk", http::Response{200, {}, std::nullopt}, {}, 2, milliseconds(1000), std::nullopt},
        {"no answer in 60 s",
         http::Failure{http::Failure::Kind::Idle, "Operation timed out", 200, true},
         {},
         1,
         {},
         "模型服务已经 60 秒没有任何回应，已停止等待。请稍后重试，或在设置中换一个模型。",
         ErrorCode::kProviderTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FakeAnswer takes the wait before the first byte, the pieces, the gap between pieces and
        // how the body ends. Here only the pieces and the end vary.
        FakeAnswer first{{}, c.first_pieces, {}, c.first_end};
        // The second answer is consumed only by a retry. Rows expecting one attempt never reach
        // it.
        const auto run = run_stream({first, ok});
        ASSERT_TRUE(run.progress.finished);
        ASSERT_EQ(run.started.size(), c.attempts);
        EXPECT_EQ(error_text(run.progress), c.error);
        if (run.progress.error) {
            EXPECT_EQ(run.progress.error->code, c.code);
        }
        // For retried rows, the text comes from the second answer. The starts must be at least
        // min_gap apart, which shows the wait really happened.
        if (c.attempts == 2) {
            EXPECT_EQ(run.progress.content, "好");
            EXPECT_GE(run.started[1].at - run.started[0].at, c.min_gap);
        }
    }
    // Only one retry: a second 503 is the answer.
    const auto twice = run_stream({FakeAnswer{{}, {}, {}, status(503)}});
    EXPECT_EQ(twice.started.size(), 2u);
    // The provider's own message follows the status.
    EXPECT_EQ(error_text(twice.progress), "API error 503 Service Unavailable — busy");
}

TEST(ProviderStream, ErrorsInsideTheStreamAndEmptyTruncatedAnswers) {
    // A text delta, then an error object inside the same stream. The error wins over the partial
    // text and maps to the quota code. There is no retry, because text had already arrived.
    const auto in_stream = run_stream({FakeAnswer{{},
                                                  {"data: {\"choices\":[{\"delta\":{\"content\":\"开\"}}]}\n\n",
                                                   "data: {\"error\":{\"message\":\"Insufficient Balance\"}}\n\n"}}});
    EXPECT_EQ(error_text(in_stream.progress), "API error — Insufficient Balance");
    EXPECT_EQ(in_stream.progress.error->code, ErrorCode::kProviderQuota);
    EXPECT_EQ(in_stream.started.size(), 1u);

    // Empty content with finish_reason "length" and no text at all. This is reported as an error,
    // unlike the cut answers below, which keep their text.
    const auto truncated = run_stream({FakeAnswer{
        {},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n"}}});
    ASSERT_TRUE(truncated.progress.error);
    EXPECT_TRUE(truncated.progress.error->text.starts_with("回答被截断")) << truncated.progress.error->text;

    // With default limits, the request carries a 60 s idle timeout, a 10 min total timeout and a
    // 15 s connect timeout.
    const auto idle_limit = run_stream({FakeAnswer{{}, sse_pieces({"好"})}});
    EXPECT_EQ(idle_limit.started.at(0).request.idle_timeout, std::chrono::seconds(60));
    EXPECT_EQ(idle_limit.started.at(0).request.total_timeout, std::chrono::minutes(10));
    EXPECT_EQ(idle_limit.started.at(0).request.connect_timeout, std::chrono::seconds(15));
    EXPECT_FALSE(idle_limit.progress.error);
}

// Each way an answer can stop early, once some text has arrived. The text is kept, no error is
// raised, no retry is made, and the cut note names the reason.
TEST(ProviderStream, AnAnswerCutShortKeepsItsTextAndSaysWhy) {
    // With false, sse_pieces leaves off the end of the stream. text_answer shows this by appending
    // the usage and [DONE] itself.
    const auto text = sse_pieces({"先看", "人流"}, false);
    auto at_length_limit = text;
    // Adds a finish_reason "length" frame and [DONE], so this row ends properly yet is still cut.
    at_length_limit.push_back("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        http::Outcome end;
        const char* note_part;
    };
    // Each ending maps to a fragment of the note: a drop or a close without [DONE] gives the
    // disconnect note. An Idle failure gives the 60 s silence note, and a Timeout failure gives
    // the 10 minute note.
    const std::vector<Case> cases{
        {"dropped", text, dropped(), "中途断开"},
        {"closed without its end", text, http::Response{200, {}, std::nullopt}, "中途断开"},
        {"at the length limit", at_length_limit, http::Response{200, {}, std::nullopt}, "长度上限"},
        {"silent for the limit", text, http::Failure{http::Failure::Kind::Idle, "timed out", 200, true},
         "60 秒没有新的内容"},
        {"over the total limit", text, http::Failure{http::Failure::Kind::Timeout, "timed out", 200, true}, "10 分钟"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_stream({FakeAnswer{{}, c.pieces, {}, c.end}});
        ASSERT_TRUE(run.progress.finished);
        EXPECT_FALSE(run.progress.error) << error_text(run.progress).value_or("");
        EXPECT_EQ(run.progress.content, "先看人流");
        ASSERT_TRUE(run.progress.cut);
        // The cut field holds the reason text. The check looks only for the fragment, so the rest
        // of the wording may change.
        EXPECT_NE(run.progress.cut->find(c.note_part), std::string::npos) << *run.progress.cut;
        EXPECT_EQ(run.started.size(), 1u);
    }
    // A whole answer is not cut.
    EXPECT_FALSE(run_stream({FakeAnswer{{}, sse_pieces({"先看", "人流"})}}).progress.cut);
}

TEST(ProviderStream, KeepAliveLinesAloneDoNotHoldAQuestionPastTheSilenceLimit) {
    // Silence limit 300 ms and total limit 10 minutes. The silence value is also passed down as
    // the request's idle timeout, as the check below shows.
    const StreamLimits limits{milliseconds(300), std::chrono::minutes(10)};
    // Forty comments 50 ms apart last about 2 s. A 300 ms silence limit must end the question well
    // before that, hence the 1500 ms bound.
    const std::vector<std::string> comments(40, ": keep-alive\n\n");
    const auto asked = Clock::now();
    const auto quiet = run_stream({FakeAnswer{{}, comments, milliseconds(50)}}, limits);
    EXPECT_LT(Clock::now() - asked, milliseconds(1500)) << "40 comments 50 ms apart were all waited for";
    EXPECT_EQ(error_text(quiet.progress),
              "模型服务已经 60 秒没有任何回应，已停止等待。请稍后重试，或在设置中换一个模型。");
    EXPECT_EQ(quiet.started.size(), 1u);
    // The transport's idle timer would never fire here, since a comment arrives every 50 ms. The
    // stream itself must therefore treat comments as no progress.
    EXPECT_EQ(quiet.started.at(0).request.idle_timeout, limits.silence);

    // Text, then only comments: the text stays, marked.
    auto text_then_quiet = sse_pieces({"先看"}, false);
    text_then_quiet.insert(text_then_quiet.end(), comments.begin(), comments.end());
    const auto stalled = run_stream({FakeAnswer{{}, text_then_quiet, milliseconds(50)}}, limits);
    EXPECT_EQ(stalled.progress.content, "先看");
    ASSERT_TRUE(stalled.progress.cut);
    EXPECT_NE(stalled.progress.cut->find("60 秒没有新的内容"), std::string::npos);

    // Reasoning is progress: a model that thinks for longer than the limit is not stopped.
    std::vector<std::string> thinking(20, "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"想\"}}]}\n\n");
    const auto answer = sse_pieces({"好"});
    thinking.insert(thinking.end(), answer.begin(), answer.end());
    const auto thought = run_stream({FakeAnswer{{}, thinking, milliseconds(50)}}, limits);
    EXPECT_FALSE(thought.progress.error) << error_text(thought.progress).value_or("");
    EXPECT_FALSE(thought.progress.cut);
    EXPECT_EQ(thought.progress.content, "好");
}

// Reads a fixture file byte for byte from the source tree. A missing file gives an empty string,
// which the test asserts against before use.
std::string stream_fixture(const std::string& name) {
    std::ifstream file(std::string(KORIPAN_SOURCE_DIR) + "/tests/fixtures/streams/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Bodies without SSE framing: a whole completion object or an error object, in pretty-printed
// JSON.
TEST(ProviderStream, PrettyPrintedBodiesWithoutFramingAreAnswersOrErrors) {
    const std::string completion = stream_fixture("not_streamed_pretty.json");
    const std::string error = stream_fixture("error_pretty.json");
    ASSERT_FALSE(completion.empty());
    ASSERT_FALSE(error.empty());
    // Splits the completion into two pieces at its midpoint. The reader must therefore join pieces
    // before it can parse the JSON.
    const std::string half = completion.substr(0, completion.size() / 2);
    const auto answered = run_stream({FakeAnswer{{}, {half, completion.substr(half.size())}}});
    ASSERT_TRUE(answered.progress.finished);
    EXPECT_FALSE(answered.progress.error) << answered.progress.error->text;
    EXPECT_TRUE(answered.progress.content.starts_with("按 {售价 = 成本 ÷ 成本率} 算")) << answered.progress.content;
    ASSERT_TRUE(answered.progress.usage);
    // Usage is taken from the unstreamed body's usage object as well as its content.
    EXPECT_EQ(answered.progress.usage->total_tokens, 61);

    const std::string message = "Authentication Fails, Your api key: ****abcd is invalid";
    // A 401 whose body is the error fixture. The text is the status line followed by the
    // provider's message.
    const auto refused = run_stream({FakeAnswer{{}, {}, {}, http::Response{401, error, std::nullopt}}});
    EXPECT_EQ(error_text(refused.progress), "API error 401 Unauthorized — " + message);
    // A relay that wraps the provider's refusal in a success.
    const auto wrapped = run_stream({FakeAnswer{{}, {error}}});
    EXPECT_EQ(error_text(wrapped.progress), "API error — " + message);
    EXPECT_EQ(wrapped.progress.error->code, ErrorCode::kProviderAuth);
    EXPECT_EQ(wrapped.started.size(), 1u);
}

// --------------------------------------------------------- chat_stream, streamed

struct Event {
    // The event's JSON as published on the bus.
    Json payload;
    // When the subscriber received the event. The pacing and start-time checks use this.
    Clock::time_point at;
};

// Runs the real chat commands against a scripted or real HTTP client, and records every bus event
// with its arrival time.
class StreamedChat : public ::testing::Test {
protected:
    // Points the provider's key and base URL at the fake, then builds the command surface over a
    // new fake client that serves these answers in order.
    void start_with(std::vector<FakeAnswer> answers) {
        home.env().set("DEEPSEEK_API_KEY", "sk-test");
        home.env().set("DEEPSEEK_BASE_URL", "http://127.0.0.1:9");
        client = std::make_unique<FakeHttpClient>(std::move(answers));
        start_over(*client);
    }

    // The chat commands over `http`, signed in, with every event recorded.
    void start_over(http::Client& http) {
        // The surface is given the fixture's state, bus, runtime, environment, client and console.
        surface = std::make_unique<CommandSurface>(state, events, runtime, home.env(), http, console);
        ai_engine::register_commands(
            *surface, learning,
            std::make_shared<ai_engine::EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()));
        // Records every event under the mutex, because the bus may publish from other threads
        // while a test reads received.
        events.subscribe([this](const std::string&, const Json& payload) {
            std::lock_guard guard(mutex);
            received.push_back({payload, Clock::now()});
        });
        // Marks the app signed in before any command runs.
        auto locked = state.app_state.lock();
        (*locked)->is_authenticated = true;
    }

    // One user message, streamed answer requested, and the given request id. Callers erase
    // stream_answer to ask for an unstreamed answer.
    static Json request_for(const std::string& question, const std::string& request_id = "q1") {
        return Json{{"request",
                     {{"messages", Json::array({Json{{"role", "user"}, {"content", question}}})},
                      {"stream_answer", true},
                      {"requestId", request_id}}}};
    }

    // Invokes chat_stream without blocking. The future is fulfilled by the completion callback, so
    // a test can stop the question while it runs.
    std::future<CommandResult> ask(const std::string& question, const std::string& request_id = "q1") {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        surface->invoke("chat_stream", request_for(question, request_id),
                        [promise](CommandResult result) { promise->set_value(std::move(result)); });
        return promise->get_future();
    }

    // Copies, under the lock, the events carrying this request id, in arrival order.
    std::vector<Event> events_of(const std::string& request_id = "q1") {
        std::lock_guard guard(mutex);
        std::vector<Event> mine;
        for (const auto& event : received) {
            if (event.payload.value("request_id", "") == request_id) mine.push_back(event);
        }
        return mine;
    }

    // The answer's text as the page has been sent it so far.
    std::string shown_text(const std::string& request_id = "q1") {
        std::string text;
        for (const auto& event : events_of(request_id)) {
            if (event.payload["event_type"] == "content_chunk") text += event.payload.value("delta", "");
        }
        return text;
    }

    // Waits until the page has been sent `text` as the answer so far.
    void wait_for_text(const std::string& text, const std::string& request_id = "q1") {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (shown_text(request_id) == text) return;
            std::this_thread::sleep_for(milliseconds(2));
        }
        // FAIL returns only from this helper. The calling test carries on, and its later checks
        // fail in turn.
        FAIL() << "the page was sent \"" << shown_text(request_id) << "\", not \"" << text << "\"";
    }

    // Waits until an event of this type has arrived.
    void wait_for(const std::string& type, const std::string& request_id = "q1") {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            for (const auto& event : events_of(request_id)) {
                if (event.payload["event_type"] == type) return;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        FAIL() << "no " << type;
    }

    TempHome home;
    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    EventBus events;
    Runtime runtime;
    std::unique_ptr<FakeHttpClient> client;
    std::ostringstream console;
    // Declared after the objects it is given, so C++ destroys it before them at teardown.
    std::unique_ptr<CommandSurface> surface;
    // Guards received between the bus subscriber and the test thread.
    std::mutex mutex;
    // Every event of every question, in the order the subscriber saw them.
    std::vector<Event> received;
};

// The provider request starts as soon as the question is asked, while the scripted steps are still
// being sent. The answer's chunks come only after the synthesis step.
TEST_F(StreamedChat, TheRequestRunsDuringTheStepsAndTheAnswerFollowsTheSynthesisStep) {
    // The provider answers at once, long before the steps end.
    auto answer = sse_pieces({"毛利", "率是", "六成"}, false);
    // Reasoning arrives after the text, then a usage frame with empty choices, then [DONE]. The
    // final chunk must still carry all three.
    answer.push_back(R"(data: {"choices":[{"delta":{"reasoning_content":"先想"}}]})"
                     "\n\ndata: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":3,"
                     "\"total_tokens\":12}}\n\ndata: [DONE]\n\n");
    start_with({FakeAnswer{{}, answer}});
    const auto asked = Clock::now();
    auto result = ask("火锅怎么做").get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("毛利率是六成"));

    const auto started = client->started();
    ASSERT_EQ(started.size(), 1u);
    const Json body = Json::parse(started[0].request.body);
    EXPECT_EQ(body["stream"], true);
    // Usage is requested in the stream, which is what makes the usage frame arrive.
    EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
    EXPECT_EQ(started[0].request.url, "http://127.0.0.1:9/chat/completions");

    const auto events = events_of();
    ASSERT_GE(events.size(), 6u);
    // The request began within 100 ms of asking, and at most 5 ms after the first step event. It
    // is not held back until the steps end.
    EXPECT_LT(started[0].at - asked, milliseconds(100));
    EXPECT_LT(started[0].at, events[0].at + milliseconds(5));  // not after the steps
    std::size_t synthesis = 0;
    while (synthesis < events.size() && events[synthesis].payload["event_type"] != "ai_synthesis") ++synthesis;
    ASSERT_LT(synthesis, events.size());
    for (std::size_t i = 0; i < synthesis; ++i) EXPECT_TRUE(events[i].payload.contains("step")) << i;

    // The second-to-last event is the final chunk, with the whole content, reasoning and usage.
    // The last event is done.
    const Json& last_chunk = events[events.size() - 2].payload;
    EXPECT_EQ(last_chunk["event_type"], "content_chunk");
    EXPECT_EQ(last_chunk["content"], "毛利率是六成");
    EXPECT_EQ(last_chunk["reasoning"], "先想");
    EXPECT_EQ(last_chunk["usage"], Json::parse(R"({"prompt_tokens":9,"completion_tokens":3,"total_tokens":12})"));
    EXPECT_FALSE(last_chunk.contains("stopped"));
    EXPECT_EQ(events.back().payload["event_type"], "done");
    for (const auto& event : events) EXPECT_EQ(event.payload["request_id"], "q1");
}

// The answer rebuilt from the chunks' pieces, each written at its offset
// (UTF-16 code units; `unit_bytes` bytes each in these all-BMP texts).
std::string rebuilt_from_pieces(const std::vector<Event>& chunks, const char* offset_key, const char* piece_key,
                                std::size_t unit_bytes) {
    std::string text;
    for (const auto& chunk : chunks) {
        if (!chunk.payload.contains(piece_key)) continue;
        const auto offset = chunk.payload[offset_key].get<std::size_t>() * unit_bytes;
        EXPECT_LE(offset, text.size());
        text = text.substr(0, offset) + chunk.payload[piece_key].get<std::string>();
    }
    return text;
}

// Chunks are sent at most every 50 ms. Each carries only the new text, and the last carries the
// whole answer.
TEST_F(StreamedChat, ChunksComeAtMostEvery50MsAndCarryWhatIsNewThenTheWholeAnswer) {
    std::vector<std::string> pieces;
    std::string whole;
    // Sixty "字", each 3 bytes in UTF-8 and one UTF-16 unit. That is why the pieces are rebuilt
    // with unit_bytes 3.
    for (int i = 0; i < 60; ++i) {
        pieces.push_back("字");
        whole += "字";
    }
    // Text starts 2 s in, after the steps, and arrives every 5 ms for 300 ms.
    start_with({FakeAnswer{milliseconds(2000), sse_pieces(pieces), milliseconds(5)}});
    auto result = ask("火锅怎么做").get();
    ASSERT_TRUE(result) << result.error();

    std::vector<Event> chunks;
    for (const auto& event : events_of()) {
        if (event.payload["event_type"] == "content_chunk") chunks.push_back(event);
    }
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_LT(chunks.size(), 15u);
    // Checks only the middle chunks. The first has no earlier chunk to measure from, and the last
    // is sent when the answer ends.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_GE(chunks[i].at - chunks[i - 1].at, milliseconds(49)) << i;
        EXPECT_FALSE(chunks[i].payload.contains("content")) << "only the last chunk holds the whole text";
    }
    // The pieces rebuild the text up to the last chunk, which carries the whole answer.
    const std::string rebuilt = rebuilt_from_pieces(chunks, "offset", "delta", 3);
    EXPECT_FALSE(rebuilt.empty());
    // rfind at position 0 returns 0 only when the rebuilt text is a prefix of the whole answer.
    EXPECT_EQ(whole.rfind(rebuilt, 0), 0u) << rebuilt.size() << " of " << whole.size();
    EXPECT_EQ(chunks.back().payload["content"], whole);
}

TEST_F(StreamedChat, ALongAnswerCostsItsOwnLengthOnTheWireAndMissedEventsCanBeAskedFor) {
    // 2 MB of reasoning, then a 3 MB answer, in 10 kB pieces.
    std::vector<std::string> body;
    // 200 pieces of 10,000 bytes make 2,000,000 bytes of reasoning.
    const std::string thought(10'000, 'r');
    for (int i = 0; i < 200; ++i) {
        body.push_back("data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"" + thought + "\"}}]}\n\n");
    }
    std::string whole;
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        // Three hundred pieces of 3,336 bytes make an answer of 1,000,800 bytes.
        texts.push_back(std::string(3'333, 'a') + "答");  // 3,336 bytes, 3,334 UTF-16 units
        whole += texts.back();
    }
    const auto answer = sse_pieces(texts);
    body.insert(body.end(), answer.begin(), answer.end());
    // It starts after the steps, so pieces are seen arriving.
    start_with({FakeAnswer{milliseconds(3000), body, milliseconds(2)}});
    auto result = ask("写一份开店计划").get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(whole));

    const auto events = events_of();
    std::size_t wire_bytes = 0;
    std::vector<Event> chunks;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Each event of the question is numbered from 1 in the order published.
        EXPECT_EQ(events[i].payload["seq"], i + 1);
        wire_bytes += events[i].payload.dump().size();
        if (events[i].payload["event_type"] == "content_chunk") chunks.push_back(events[i]);
    }
    const Json& last = chunks.back().payload;
    EXPECT_EQ(last["content"], whole);
    const std::string reasoning = last["reasoning"];
    // Reasoning is capped at kMaxReasoningBytes and then ends with the cut note.
    EXPECT_TRUE(reasoning.ends_with(kReasoningCutNote));
    EXPECT_LE(reasoning.size(), kMaxReasoningBytes + kReasoningCutNote.size());
    // Excludes the final chunk and uses unit_bytes 1, since the reasoning pieces are ASCII "r".
    EXPECT_EQ(rebuilt_from_pieces({chunks.begin(), chunks.end() - 1}, "reasoning_offset", "reasoning_delta", 1),
              reasoning);
    // Each piece once, then the whole answer once more in the last chunk.
    EXPECT_LT(wire_bytes, 2 * (whole.size() + reasoning.size()) + 100'000);

    // A page that lost its events asks for them again: the newest are kept.
    const auto after = [&](std::size_t seq) {
        // Asks replay_chat_events for this question's kept events with a seq above the one given.
        return surface->call("replay_chat_events", Json{{"requestId", "q1"}, {"afterSeq", seq}}).value();
    };
    // Asking after the third-to-last seq gives exactly the final chunk and done.
    const Json tail = after(events.size() - 2);
    EXPECT_EQ(tail["complete"], true);
    ASSERT_EQ(tail["events"].size(), 2u);
    EXPECT_EQ(tail["events"][0], events[events.size() - 2].payload);
    EXPECT_EQ(tail["events"][1]["event_type"], "done");
    const Json everything = after(0);
    ASSERT_FALSE(everything["events"].empty());
    // Complete exactly when nothing was dropped from the front of what is kept.
    EXPECT_EQ(everything["complete"], everything["events"][0]["seq"] == 1);
    EXPECT_EQ(everything["events"].back()["seq"], events.size());
    // An unknown request id gives no events and complete false.
    EXPECT_EQ(surface->call("replay_chat_events", Json{{"requestId", "nobody"}}).value(),
              Json::parse(R"({"events":[],"complete":false})"));
}

TEST_F(StreamedChat, AStreamCutMidAnswerEndsWithItsTextMarkedAsCut) {
    // A drop after text: the command succeeds with the text, and the final chunk carries a
    // disconnect note.
    start_with({FakeAnswer{{}, sse_pieces({"先说", "结论"}, false), {}, dropped()}});
    auto result = ask("火锅怎么做").get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("先说结论"));
    const auto events = events_of();
    const Json& last_chunk = events[events.size() - 2].payload;
    EXPECT_EQ(last_chunk["content"], "先说结论");
    EXPECT_NE(last_chunk.value("cut", "").find("中途断开"), std::string::npos) << last_chunk.dump();
    EXPECT_EQ(events.back().payload["event_type"], "done");
}

TEST_F(StreamedChat, StoppingMidAnswerKeepsTheTextAndAbortsTheTransfer) {
    // The pieces have no end of stream and the answer has no wait. The text is shown at once while
    // the transfer stays open for the stop.
    start_with({FakeAnswer{{}, sse_pieces({"先说", "结论"}, false), {}, http::Response{}, true}});
    auto pending = ask("火锅怎么做");
    wait_for_text("先说结论");
    const auto stopped_at = Clock::now();
    // cancel_chat returns how many questions it stopped.
    EXPECT_EQ(surface->call("cancel_chat", Json{{"requestId", "q1"}}).value(), Json(1));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    auto result = pending.get();
    // The command ends within 100 ms of the stop and keeps the text already shown.
    EXPECT_LT(Clock::now() - stopped_at, milliseconds(100));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("先说结论"));

    const auto events = events_of();
    const Json& last_chunk = events[events.size() - 2].payload;
    EXPECT_EQ(last_chunk["content"], "先说结论");
    EXPECT_EQ(last_chunk["stopped"], true);
    EXPECT_EQ(events.back().payload["event_type"], "done");
    // The abort is polled for up to 500 ms, since it may land after the command has returned.
    const auto deadline = Clock::now() + milliseconds(500);
    while (client->aborted_count() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(client->aborted_count(), 1);
}

TEST_F(StreamedChat, StoppingDuringTheStepsEndsThemAtOnceAndOnlyTheNamedQuestionStops) {
    home.env().unset("KORIPAN_STEP_PAUSES");  // a stop that cuts the steps' pauses short
    // Only a keep-alive comment, so neither question gets an answer until it is stopped.
    start_with({FakeAnswer{{}, {": keep-alive\n\n"}, {}, http::Response{}, true}});
    auto first = ask("火锅怎么做", "q1");
    auto second = ask("火锅怎么做", "q2");
    wait_for("analysis", "q1");
    wait_for("analysis", "q2");

    // An id that matches no question stops none.
    EXPECT_EQ(surface->call("cancel_chat", Json{{"requestId", "other"}}).value(), Json(0));
    const auto stopped_at = Clock::now();
    EXPECT_EQ(surface->call("cancel_chat", Json{{"requestId", "q1"}}).value(), Json(1));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(Clock::now() - stopped_at, milliseconds(100));
    // Stopped during the steps, the command returns an empty string, not an error.
    EXPECT_EQ(first.get().value(), Json(""));
    // The other question is still running 50 ms later.
    EXPECT_EQ(second.wait_for(milliseconds(50)), std::future_status::timeout);

    const auto events = events_of("q1");
    // No synthesis event for the stopped question: its steps ended early.
    for (const auto& event : events) EXPECT_NE(event.payload["event_type"], "ai_synthesis");
    EXPECT_EQ(events[events.size() - 2].payload["stopped"], true);
    EXPECT_EQ(events.back().payload["event_type"], "done");

    // Without a request id, every question stops.
    EXPECT_EQ(surface->call("cancel_chat", Json::object()).value(), Json(1));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST_F(StreamedChat, StoppingAnUnstreamedQuestionAbortsItsRequest) {
    // A provider that takes a minute before its first byte.
    start_with({FakeAnswer{std::chrono::seconds(60), {R"({"choices":[{"message":{"content":"太迟了"}}]})"}}});
    Json request = request_for("火锅怎么做")["request"];
    request.erase("stream_answer");
    auto promise = std::make_shared<std::promise<CommandResult>>();
    surface->invoke("chat_stream", Json{{"request", request}},
                    [promise](CommandResult result) { promise->set_value(std::move(result)); });
    auto pending = promise->get_future();
    // Waits for the synthesis step and then for the request to start, so the stop lands during the
    // request.
    wait_for("ai_synthesis");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (client->started().empty() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
    ASSERT_EQ(client->started().size(), 1u);

    EXPECT_EQ(surface->call("cancel_chat", Json{{"requestId", "q1"}}).value(), Json(1));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // Stopped, the unstreamed question returns an empty string and its request is aborted once.
    EXPECT_EQ(pending.get().value(), Json(""));
    EXPECT_EQ(client->aborted_count(), 1);
    const auto events = events_of();
    EXPECT_EQ(events[events.size() - 2].payload["stopped"], true);
    EXPECT_EQ(events.back().payload["event_type"], "done");
}

TEST_F(StreamedChat, AnErrorInsideTheStreamIsTheCommandsErrorWithoutDone) {
    // An error frame before any text. The command fails with that message and the model-gone code,
    // and publishes neither chunks nor done.
    start_with({FakeAnswer{{}, {"data: {\"error\":{\"message\":\"Model Not Exist\"}}\n\n"}}});
    auto result = ask("火锅怎么做").get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "API error — Model Not Exist");
    EXPECT_EQ(result.error_code(), ErrorCode::kProviderModelGone);
    for (const auto& event : events_of()) {
        EXPECT_NE(event.payload["event_type"], "done");
        EXPECT_NE(event.payload["event_type"], "content_chunk");
    }
}

TEST_F(StreamedChat, OfflineAnswersAndUnstreamedQuestionsStillCarryTheRequestId) {
    // No provider key, so the question is answered offline. The client must never start a request.
    start_with({FakeAnswer{}});
    home.env().unset("DEEPSEEK_API_KEY");
    Json request = request_for("你好", "offline")["request"];
    request.erase("stream_answer");
    auto result = surface->call("chat_stream", Json{{"request", request}});
    ASSERT_TRUE(result) << result.error();
    const auto events = events_of("offline");
    ASSERT_GE(events.size(), 5u);
    // The final chunk's content is the command's own result.
    EXPECT_EQ(events[events.size() - 2].payload["content"], *result);
    // Every event of a question is numbered, so a page that lost some can ask for them.
    Json done = events.back().payload;
    EXPECT_TRUE(done["seq"].is_number_integer());
    // seq is removed before comparing, since its value depends on how many events came before.
    done.erase("seq");
    EXPECT_EQ(done, Json::parse(R"({"event_type":"done","content":"","finished":true,"request_id":"offline"})"));
    // The unstreamed offline reply carries no offline flag. The streamed one below does.
    EXPECT_FALSE(events[events.size() - 2].payload.contains("offline"));

    // Asked for a streamed answer, the offline reply says what it is, so the
    // page keeps it out of the history it sends back.
    auto streamed = surface->call("chat_stream", request_for("你好", "offline-streamed"));
    ASSERT_TRUE(streamed) << streamed.error();
    const auto streamed_events = events_of("offline-streamed");
    EXPECT_EQ(streamed_events[streamed_events.size() - 2].payload["offline"], true);
    EXPECT_TRUE(client->started().empty());
}

// ------------------------------------------------------ calculators as tools

std::string sse_line(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// Example: total 10 gives prompt 9, completion 1 and total 10.
std::string usage_line(int total) {
    return sse_line(Json{{"choices", Json::array()},
                         {"usage", {{"prompt_tokens", total - 1}, {"completion_tokens", 1}, {"total_tokens", total}}}});
}

// An answer asking for calls, in DeepSeek's recorded shape: per call its id
// and name with empty arguments, then the arguments in two pieces with id and
// name null; then finish_reason "tool_calls", the usage and [DONE]. The
// arguments must be ASCII (they are cut in the middle).
std::vector<std::string> calls_answer(const std::vector<std::pair<std::string, std::string>>& calls, int tokens = 10) {
    // Call type is "function" only when an id is given. The argument fragments carry null id, name
    // and type.
    const auto fragment = [](std::size_t index, const Json& id, const Json& name, const std::string& arguments) {
        const Json call = {{"index", index},
                           {"id", id},
                           {"type", id.is_null() ? Json() : Json("function")},
                           {"function", {{"name", name}, {"arguments", arguments}}}};
        return sse_line(
            Json{{"choices", Json::array({Json{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}}})}});
    };
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& [name, arguments] = calls[i];
        // Ids read "call_0" plus the index plus "_x". Call 0 is "call_00_x", which the tests
        // expect back as tool_call_id.
        pieces.push_back(fragment(i, "call_0" + std::to_string(i) + "_x", name, ""));
        // The arguments are split at their midpoint: "{}" becomes "{" and "}", while an empty
        // string gives two empty pieces.
        const std::size_t half = arguments.size() / 2;
        pieces.push_back(fragment(i, nullptr, nullptr, arguments.substr(0, half)));
        pieces.push_back(fragment(i, nullptr, nullptr, arguments.substr(half)));
    }
    pieces.push_back(R"(data: {"choices":[{"index":0,"delta":{"content":""},"finish_reason":"tool_calls"}]})"
                     "\n\n");
    pieces.push_back(usage_line(tokens));
    pieces.push_back("data: [DONE]\n\n");
    return pieces;
}

// Text pieces without an end, then a usage frame with the given total, then [DONE].
std::vector<std::string> text_answer(const std::vector<std::string>& pieces, int tokens) {
    auto answer = sse_pieces(pieces, false);
    answer.push_back(usage_line(tokens));
    answer.push_back("data: [DONE]\n\n");
    return answer;
}

// Collects, in event order, the step objects whose step_type matches.
std::vector<Json> steps_of_type(const std::vector<Event>& events, const std::string& type) {
    std::vector<Json> steps;
    for (const auto& event : events) {
        if (event.payload.contains("step") && event.payload["step"]["step_type"] == type) {
            steps.push_back(event.payload["step"]);
        }
    }
    return steps;
}

const std::string kPriceQuestion = "一道菜食材成本10元，想把成本率控制在30%，售价定多少？";

TEST_F(StreamedChat, TheModelRunsTheCostCalculatorAndAnswersWithItsFigures) {
    // Arguments with spaces. The second request must carry this string unchanged in its
    // tool_calls.
    const std::string arguments = R"({"food_cost": 10, "target_margin": 30})";
    // One calls answer, then one text answer. Their totals of 10 and 20 add up to the 30 checked
    // below.
    start_with({FakeAnswer{{}, calls_answer({{"cost-calculator", arguments}}, 10)},
                FakeAnswer{{}, text_answer({"建议售价 33.33 元，", "毛利率七成。"}, 20)}});
    auto result = ask(kPriceQuestion).get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("建议售价 33.33 元，毛利率七成。"));

    const auto started = client->started();
    ASSERT_EQ(started.size(), 2u);
    const Json first = Json::parse(started[0].request.body);
    // The first request offers the tool definitions with tool_choice "auto".
    EXPECT_EQ(first["tools"], tools::model_tool_definitions());
    EXPECT_EQ(first["tool_choice"], "auto");
    // The second request is the first with the call and its result.
    const Json second = Json::parse(started[1].request.body);
    EXPECT_EQ(second["stream"], true);
    const Json& messages = second["messages"];
    // The second request is the first plus two messages: the assistant's call and the tool's
    // result.
    ASSERT_EQ(messages.size(), first["messages"].size() + 2);
    const Json& asked_for = messages[messages.size() - 2];
    EXPECT_EQ(asked_for["role"], "assistant");
    EXPECT_EQ(asked_for["tool_calls"], Json::parse(R"([{"id":"call_00_x","type":"function","function":
        {"name":"cost-calculator","arguments":"{\"food_cost\": 10, \"target_margin\": 30}"}}])"));
    const Json& result_message = messages.back();
    EXPECT_EQ(result_message["role"], "tool");
    EXPECT_EQ(result_message["tool_call_id"], "call_00_x");
    // The tool message is exactly what run_tool_call returns for the same arguments. 10 divided by
    // 0.30 gives 33.33.
    EXPECT_EQ(result_message["content"], tools::run_tool_call("cost-calculator", arguments).tool_message);
    EXPECT_NE(result_message["content"].get<std::string>().find("33.33"), std::string::npos);

    // One real calculation step with the calculator's own figures, in place
    // of the scripted one, before any answer text.
    const auto events = events_of();
    const auto calculations = steps_of_type(events, "calculation");
    ASSERT_EQ(calculations.size(), 1u);
    EXPECT_EQ(calculations[0], Json::parse(R"({"step_type":"calculation","title":"成本计算器","content":
        "食材成本 ¥10.00 · 成本率 30.0% → 建议售价 ¥33.33 · 单份毛利 ¥23.33 · 毛利率 70.0% · 价格区间下限 ¥30.00 · 价格区间上限 ¥36.67",
        "icon":"🔢"})"));
    std::size_t step_at = 0, first_chunk_at = 0;
    // Walks from the end down, so each index ends at the earliest event of its kind.
    for (std::size_t i = events.size(); i-- > 0;) {
        if (events[i].payload.contains("step") && events[i].payload["step"]["step_type"] == "calculation") step_at = i;
        if (events[i].payload["event_type"] == "content_chunk") first_chunk_at = i;
    }
    EXPECT_LT(step_at, first_chunk_at);

    const Json& last_chunk = events[events.size() - 2].payload;
    EXPECT_EQ(last_chunk["content"], "建议售价 33.33 元，毛利率七成。");
    EXPECT_EQ(last_chunk["tools_used"], Json::array({"cost-calculator"}));
    // Usage adds up the tokens of both requests.
    EXPECT_EQ(last_chunk["usage"]["total_tokens"], 30);  // both requests
    EXPECT_EQ(events.back().payload["event_type"], "done");
}

TEST_F(StreamedChat, BrokenCallsGoBackToTheModelAsErrorsAndTheOwnerSeesWhatWentWrong) {
    // Five calls: an unknown tool, a number given as a string, arguments that are not JSON, a
    // missing required field, and an empty name.
    const std::vector<std::pair<std::string, std::string>> calls{
        {"menu-matrix", "{}"},
        {"cost-calculator", R"({"food_cost": "10"})"},
        {"cost-calculator", "{food_cost: 10"},
        {"cost-calculator", R"({"target_margin": 30})"},
        {"", ""},
    };
    start_with({FakeAnswer{{}, calls_answer(calls)}, FakeAnswer{{}, text_answer({"请告诉我这道菜的食材成本。"}, 5)}});
    auto result = ask(kPriceQuestion).get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("请告诉我这道菜的食材成本。"));

    // The fragment each call's step must contain, in call order.
    const std::vector<std::string> told{"不存在的工具“menu-matrix”", "必须是数字", "参数不是有效的 JSON",
                                        "缺少必填参数 food_cost", "不存在的工具“”"};
    const auto events = events_of();
    const auto calculations = steps_of_type(events, "calculation");
    // One calculation step per call, even when every call failed.
    ASSERT_EQ(calculations.size(), calls.size());
    const auto started = client->started();
    ASSERT_EQ(started.size(), 2u);
    const Json messages = Json::parse(started[1].request.body)["messages"];
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(told[i]);
        const std::string content = calculations[i]["content"];
        EXPECT_NE(content.find(told[i]), std::string::npos) << content;
        // For arguments over two characters, the step must not echo the raw arguments. "{}" and ""
        // are skipped, since they would match trivially.
        if (calls[i].second.size() > 2) EXPECT_EQ(content.find(calls[i].second), std::string::npos);
        // The last messages of the second request are the tool results, one per call, in call
        // order.
        const Json& tool_message = messages[messages.size() - calls.size() + i];
        EXPECT_EQ(tool_message["tool_call_id"], "call_0" + std::to_string(i) + "_x");
        EXPECT_TRUE(tool_message["content"].get<std::string>().starts_with("错误：")) << tool_message["content"];
    }
    // No tools_used when no call ran successfully.
    EXPECT_FALSE(events[events.size() - 2].payload.contains("tools_used"));
}

TEST_F(StreamedChat, AModelThatKeepsCallingIsStoppedAfterFourRounds) {
    // Every answer asks again: left alone, this would go on forever.
    start_with({FakeAnswer{{}, calls_answer({{"cost-calculator", R"({"food_cost": 10})"}})}});
    auto result = ask(kPriceQuestion).get();
    ASSERT_TRUE(result) << result.error();
    // The final request still gets a calls answer with no text, and the command answers with
    // kToolRoundsExhausted.
    EXPECT_EQ(*result, Json(std::string(kToolRoundsExhausted)));

    const auto started = client->started();
    // kMaxToolRounds requests offer tools with "auto", then one more with "none".
    ASSERT_EQ(started.size(), static_cast<std::size_t>(kMaxToolRounds + 1));
    for (std::size_t i = 0; i < started.size(); ++i) {
        const Json body = Json::parse(started[i].request.body);
        EXPECT_EQ(body["tool_choice"], i < static_cast<std::size_t>(kMaxToolRounds) ? "auto" : "none") << i;
    }
    const auto events = events_of();
    // One calculation step per round. The final request adds none.
    EXPECT_EQ(steps_of_type(events, "calculation").size(), static_cast<std::size_t>(kMaxToolRounds));
    const Json& last_chunk = events[events.size() - 2].payload;
    EXPECT_EQ(last_chunk["content"], std::string(kToolRoundsExhausted));
    EXPECT_EQ(last_chunk["tools_used"], Json::array({"cost-calculator"}));
    EXPECT_EQ(events.back().payload["event_type"], "done");
}

TEST_F(StreamedChat, ToolsAreOfferedOnlyToStreamedQuestionsOfModelsThatSupportThem) {
    const std::vector<std::string> whole = {R"({"choices":[{"message":{"content":"好"}}]})"};
    start_with({FakeAnswer{{}, whole}});
    // Saves a custom endpoint and returns its id. The cases use that id as the model.
    auto add_custom = [this](bool supports_tools) {
        Json change = {{"name", "中转"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"apiKey", "sk-c"}};
        if (supports_tools) change["supportsTools"] = true;
        return surface->call("save_endpoint", Json{{"request", change}}).value()["id"].get<std::string>();
    };
    struct Case {
        std::string label;
        std::string model;
        bool streamed;
        bool offered;
    };
    // The custom endpoints are created while the table is built, before any case runs.
    const std::vector<Case> cases{
        {"built-in, streamed", "deepseek-v3", true, true},
        {"built-in, not streamed", "deepseek-v3", false, false},
        {"custom, switch off (the default)", add_custom(false), true, false},
        {"custom, switch on", add_custom(true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json request = request_for(kPriceQuestion, c.label);
        request["request"]["model"] = c.model;
        if (!c.streamed) request["request"].erase("stream_answer");
        // Counting first means each case checks exactly one new request.
        const std::size_t before = client->started().size();
        auto result = surface->call("chat_stream", request);
        ASSERT_TRUE(result) << result.error();
        const auto started = client->started();
        ASSERT_EQ(started.size(), before + 1);
        const Json body = Json::parse(started.back().request.body);
        EXPECT_EQ(body.contains("tools"), c.offered);
        // The scripted calculation step stays where the model cannot calculate.
        const auto calculations = steps_of_type(events_of(c.label), "calculation");
        // The scripted calculation step appears only when the model is not offered tools.
        EXPECT_EQ(calculations.size(), c.offered ? 0u : 1u);
    }
}

// For the developers' own use: a real provider asked a pricing question runs
// the cost calculator. Runs only when KORIPAN_LIVE_DEEPSEEK_API_KEY is set.
TEST_F(StreamedChat, LiveDeepSeekRunsTheCostCalculator) {
    const char* key = std::getenv("KORIPAN_LIVE_DEEPSEEK_API_KEY");
    if (key == nullptr || *key == '\0') GTEST_SKIP() << "KORIPAN_LIVE_DEEPSEEK_API_KEY is not set";
    // A real client. start_with is skipped, so the base URL is not pointed at the fake.
    auto real_client = http::make_curl_client();
    home.env().set("DEEPSEEK_API_KEY", key);
    start_over(*real_client);
    auto result = ask("一道菜食材成本 12 元，目标成本率 30%，请用成本计算器算出建议售价。").get();
    ASSERT_TRUE(result) << result.error();
    const auto calculations = steps_of_type(events_of(), "calculation");
    ASSERT_FALSE(calculations.empty());
    EXPECT_EQ(calculations[0]["title"], "成本计算器");
    // Twelve divided by 0.30 is 40, so the answer should contain it.
    EXPECT_NE(result->get<std::string>().find("40"), std::string::npos) << *result;
    // Destroys the surface before real_client, which it was given, leaves scope at the end of the
    // test body.
    surface.reset();
}

}  // namespace
