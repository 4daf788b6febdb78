// The outgoing HTTP client against the loopback mock server: answers and
// bodies, streamed pieces, every way a transfer ends, redirects, Retry-After,
// concurrency and connection reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.hpp"
#include "support/mock_http_server.hpp"

namespace koripan {
namespace {

using testing::MockHttpServer;
using testing::MockPiece;
using testing::MockResponse;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = http::Failure::Kind;

// Builds the POST that most tests send: a JSON body, a bearer token header and a 2 s connect
// timeout. Every other limit stays at the Request defaults. Headers are whole "Name: value" lines.
// Tests copy the result and change single fields such as max_body or the timeouts.
http::Request request_to(const std::string& url) {
    http::Request request;
    request.url = url;
    request.headers = {"Content-Type: application/json", "Authorization: Bearer sk-test"};
    request.body = R"({"q":1})";
    request.connect_timeout = milliseconds(2000);
    return request;
}

// Unwraps an Outcome that should be an answer. On a Failure it records a non-fatal gtest failure
// with the description and returns a default-constructed Response. The calling test keeps running,
// and its later checks fail against the defaults instead of std::get throwing.
http::Response response_of(const http::Outcome& outcome) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        ADD_FAILURE() << "failed: " << failure->description;
        return {};
    }
    return std::get<http::Response>(outcome);
}

// Works like response_of for outcomes that should fail. An unexpected answer is reported with its
// status, and a default Failure is returned.
http::Failure failure_of(const http::Outcome& outcome) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) return *failure;
    ADD_FAILURE() << "answered " << std::get<http::Response>(outcome).status;
    return {};
}

// A port where nothing listens: bound once, then released.
unsigned short closed_port() {
    // The server lives only inside this function, so its listening port is released on return. A
    // later connect to that port is expected to be refused, as long as nothing else takes the port
    // in between.
    MockHttpServer server;
    return server.port();
}

// Scripts an event-stream answer sent as timed pieces. With finish_body false the server stops
// after the pieces without ending the body, which the dropped-connection test relies on.
MockResponse streamed(std::vector<MockPiece> pieces, bool finish_body = true) {
    MockResponse response;
    response.content_type = "text/event-stream";
    response.pieces = std::move(pieces);
    response.finish_body = finish_body;
    return response;
}

// Each test gets a fresh curl-backed client. It is destroyed after the test, or earlier where a
// test resets it to watch running transfers end.
class HttpClient : public ::testing::Test {
protected:
    std::unique_ptr<http::Client> client_ = http::make_curl_client();
};

// Checks what reaches the wire as well as what comes back. That covers the method, the target with
// its query string intact, both headers looked up by lower-case name, and the exact body. The
// Expect value must be empty, so no such header is sent.
TEST_F(HttpClient, PostsHeadersAndBodyAndCollectsTheAnswer) {
    MockHttpServer server(MockResponse{200, R"({"ok":true})"});
    const auto outcome = http::post_blocking(*client_, request_to(server.base_url() + "/v1/chat?x=1"));
    const auto response = response_of(outcome);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    // A 200 without a Retry-After header leaves retry_after empty.
    EXPECT_FALSE(response.retry_after);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat?x=1");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].header("expect"), "");
    EXPECT_EQ(requests[0].body, R"({"q":1})");
}

TEST_F(HttpClient, KeepsErrorBodiesOnlyUpToTheirLimitAndRefusesOverlongAnswers) {
    // 200 KiB of text, well over both the 1000-byte error-body limit and the 64 KiB body limit set
    // below.
    const std::string long_text(200 * 1024, 'e');
    MockHttpServer server(MockResponse{500, long_text, "text/plain"});
    auto request = request_to(server.base_url() + "/");
    // Error answers are cut at max_error_body and still come back as a Response, not a failure:
    // the 500 returns only its first 1000 bytes.
    request.max_error_body = 1000;
    {
        const auto response = response_of(http::post_blocking(*client_, request));
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, long_text.substr(0, 1000));
    }
    // A short error body under the limit is kept whole.
    server.set_response(MockResponse{401, R"({"error":{"message":"bad key"}})"});
    EXPECT_EQ(response_of(http::post_blocking(*client_, request)).body, R"({"error":{"message":"bad key"}})");

    // For a 2xx answer an overlong body is refused instead of cut. 200 KiB against a max_body of
    // 64 KiB gives a TooLarge failure. That failure still carries the status and records that body
    // bytes had arrived.
    server.set_response(MockResponse{200, long_text, "text/plain"});
    request.max_body = 64 * 1024;
    const auto failure = failure_of(http::post_blocking(*client_, request));
    EXPECT_EQ(failure.kind, Kind::TooLarge);
    EXPECT_EQ(failure.status, 200);
    EXPECT_TRUE(failure.received_body);
}

TEST_F(HttpClient, StreamsTheBodyPieceByPieceInOrder) {
    // The pieces follow delays of 0, 50 and 1000 ms. The whole answer takes about 1.05 s, while
    // the first piece is available at once.
    MockHttpServer server(streamed({{milliseconds(0), "data: one\n\n"},
                                    {milliseconds(50), "data: two\n\n"},
                                    {milliseconds(1000), "data: three\n\n"}}));
    std::string received;
    Clock::time_point first_piece{};
    // Notes when the first piece arrives, and returns true to keep the transfer going.
    const auto on_data = [&](std::string_view piece) {
        if (received.empty()) first_piece = Clock::now();
        received.append(piece);
        return true;
    };
    const auto outcome = http::post_blocking(*client_, request_to(server.base_url() + "/"), on_data);
    const auto finished = Clock::now();
    const auto response = response_of(outcome);
    EXPECT_EQ(response.status, 200);
    // With a data callback, a successful body goes only to the callback, so the collected body
    // stays empty.
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(received, "data: one\n\ndata: two\n\ndata: three\n\n");
    // The first piece was handed over while the server still held back the last.
    EXPECT_GE(finished - first_piece, milliseconds(500));
}

TEST_F(HttpClient, ErrorBodiesAreCollectedAndNeverStreamed) {
    // A 429 with a data callback present. Error statuses are collected into response.body, and the
    // callback is never called. If it were called, it would return the assigned true and let the
    // transfer continue.
    MockHttpServer server(MockResponse{429, R"({"error":"slow down"})"});
    bool streamed_any = false;
    const auto on_data = [&](std::string_view) { return streamed_any = true; };
    const auto response = response_of(http::post_blocking(*client_, request_to(server.base_url() + "/"), on_data));
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":"slow down"})");
    EXPECT_FALSE(streamed_any);
}

TEST_F(HttpClient, AbortEndsAWaitingOrStreamingTransferPromptly) {
    struct Case {
        const char* name;
        MockResponse script;
        bool received_body;
    };
    // never_answer makes the server take the request but send nothing back, so the transfer waits
    // until something ends it.
    MockResponse silent;
    silent.never_answer = true;
    const std::vector<Case> cases = {
        {"no answer yet", silent, false},
        {"mid-stream", streamed({{milliseconds(0), "data: a\n\n"}, {milliseconds(30'000), "data: b\n\n"}}), true},
    };
    for (const Case& c : cases) {
        MockHttpServer server(c.script);
        // The signal is shared with the client through a shared_ptr. That lets the test fire it
        // while the transfer runs on the client's side.
        auto abort = std::make_shared<http::AbortSignal>();
        std::promise<http::Outcome> ended;
        const auto on_data = [](std::string_view) { return true; };
        // start returns at once and reports the outcome through the callback. The promise lives
        // until its future is read, so the callback has a valid target whenever it runs.
        client_->start(request_to(server.base_url() + "/"), on_data, abort,
                       [&ended](http::Outcome outcome) { ended.set_value(std::move(outcome)); });
        auto future = ended.get_future();
        // 300 ms with no outcome shows the transfer was really in flight before the abort.
        EXPECT_EQ(future.wait_for(milliseconds(300)), std::future_status::timeout) << c.name;
        abort->abort();
        // The abort must end the transfer within 5 s, far below the 30 s the mid-stream script
        // would otherwise wait. received_body is true only in the case where the first piece had
        // already arrived.
        ASSERT_EQ(future.wait_for(milliseconds(5000)), std::future_status::ready) << c.name;
        const auto failure = failure_of(future.get());
        EXPECT_EQ(failure.kind, Kind::Aborted) << c.name;
        EXPECT_EQ(failure.received_body, c.received_body) << c.name;
        abort->abort();  // a second abort after the end does nothing
    }
}

// An abort fired before post_blocking is called ends it as Aborted, and no request reaches the
// server. The empty data callback means the body would have been collected, not streamed.
TEST_F(HttpClient, AnAbortBeforeTheStartSendsNothing) {
    MockHttpServer server;
    auto abort = std::make_shared<http::AbortSignal>();
    abort->abort();
    const auto failure = failure_of(http::post_blocking(*client_, request_to(server.base_url() + "/"), {}, abort));
    EXPECT_EQ(failure.kind, Kind::Aborted);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClient, AReceiverThatRefusesMoreStopsTheTransfer) {
    // The second piece is 30 s away. A client that kept reading would show up as a slow test and a
    // longer received string.
    MockHttpServer server(streamed({{milliseconds(0), "first"}, {milliseconds(30'000), "never read"}}));
    std::string received;
    const auto on_data = [&](std::string_view piece) {
        received.append(piece);
        // Returning false after the first piece asks the client to stop. This is reported as
        // Aborted, the same as an explicit abort.
        return false;
    };
    const auto failure = failure_of(http::post_blocking(*client_, request_to(server.base_url() + "/"), on_data));
    EXPECT_EQ(failure.kind, Kind::Aborted);
    EXPECT_EQ(received, "first");
}

TEST_F(HttpClient, EndsTransfersThatFallSilentOrRunTooLong) {
    // Each case sets one limit and leaves the other at zero. The expectations treat zero as no
    // limit: a silent server with idle 0 and total 300 ms ends by Timeout, not Idle. status is 0
    // when nothing was answered and 200 once headers had come.
    MockResponse silent;
    silent.never_answer = true;
    struct Case {
        const char* name;
        MockResponse script;
        milliseconds idle;
        milliseconds total;
        Kind kind;
        long status;
    };
    // Worked through for the trickle case: pieces arrive at 0, 100, 200, 300 and 400 ms. No gap
    // reaches the 1000 ms idle limit before the 600 ms total limit fires, which gives Timeout with
    // status 200.
    const std::vector<Case> cases = {
        {"silent after the first piece",
         streamed({{milliseconds(0), "data: a\n\n"}, {milliseconds(30'000), "data: b\n\n"}}), milliseconds(300),
         milliseconds(0), Kind::Idle, 200},
        {"no answer at all, idle limit", silent, milliseconds(300), milliseconds(0), Kind::Idle, 0},
        {"no answer at all, total limit", silent, milliseconds(0), milliseconds(300), Kind::Timeout, 0},
        // Pieces keep arriving, so only the total limit ends it.
        {"steady trickle, total limit",
         streamed({{milliseconds(0), "a"},
                   {milliseconds(100), "b"},
                   {milliseconds(100), "c"},
                   {milliseconds(100), "d"},
                   {milliseconds(100), "e"},
                   {milliseconds(30'000), "f"}}),
         milliseconds(1000), milliseconds(600), Kind::Timeout, 200},
    };
    for (const Case& c : cases) {
        MockHttpServer server(c.script);
        auto request = request_to(server.base_url() + "/");
        request.idle_timeout = c.idle;
        request.total_timeout = c.total;
        const auto started = Clock::now();
        const auto failure = failure_of(http::post_blocking(*client_, request, [](std::string_view) { return true; }));
        EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.description;
        EXPECT_EQ(failure.status, c.status) << c.name;
        // Every case must end well under the 30 s that a held-back piece would take, showing that
        // a limit ended it.
        EXPECT_LT(Clock::now() - started, milliseconds(10'000)) << c.name;
    }
}

TEST_F(HttpClient, ADroppedConnectionMidBodyIsATransferFailure) {
    // The server sends one piece and closes without finishing the body. That is a Transfer
    // failure, distinct from Idle or Timeout. It keeps the 200 status and notes that body bytes
    // arrived.
    MockHttpServer server(streamed({{milliseconds(0), "data: partial\n\n"}}, /*finish_body=*/false));
    const auto failure = failure_of(
        http::post_blocking(*client_, request_to(server.base_url() + "/"), [](std::string_view) { return true; }));
    EXPECT_EQ(failure.kind, Kind::Transfer) << failure.description;
    EXPECT_EQ(failure.status, 200);
    EXPECT_TRUE(failure.received_body);
}

TEST_F(HttpClient, RefusedAndUnreachableAddresses) {
    // The first five are rejected before any connection: empty, a scheme other than http or https,
    // a missing host, and a missing scheme. The last two fail when connecting: a port released by
    // closed_port, and a name under the reserved .invalid domain, which never resolves.
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"", Kind::BadAddress},
        {"ftp://127.0.0.1/file", Kind::BadAddress},
        {"file:///etc/passwd", Kind::BadAddress},
        {"http://", Kind::BadAddress},
        {"127.0.0.1/hook", Kind::BadAddress},
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", Kind::Connect},
        {"http://host.invalid/", Kind::Connect},
    };
    // Every failure has status 0 and a description. The description must not contain the bearer
    // token sent in the request headers.
    for (const auto& [url, kind] : cases) {
        const auto failure = failure_of(http::post_blocking(*client_, request_to(url)));
        EXPECT_EQ(failure.kind, kind) << url << ": " << failure.description;
        EXPECT_EQ(failure.status, 0) << url;
        EXPECT_FALSE(failure.description.empty()) << url;
        EXPECT_EQ(failure.description.find("sk-test"), std::string::npos) << url;
    }
}

TEST_F(HttpClient, DoesNotFollowRedirects) {
    MockHttpServer server;
    // The redirect points back at the same recording server, so a followed
    // redirect would show as a second request.
    server.set_responder([&server](const testing::RecordedRequest& request) {
        // Any target other than /start means the client followed the redirect.
        if (request.target != "/start") return MockResponse{200, "followed"};
        MockResponse moved{302, "moved", "text/plain"};
        moved.headers = {{"Location", server.base_url() + "/elsewhere"}};
        return moved;
    });
    const auto response = response_of(http::post_blocking(*client_, request_to(server.base_url() + "/start")));
    // The 302 comes back as the answer itself, body included, and the server saw a single request.
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClient, ReadsRetryAfterInSecondsOrAsADate) {
    // Formats the time 60 s from now as an HTTP date in GMT, the second form Retry-After may take.
    char in_a_minute[64];
    const std::time_t later = std::time(nullptr) + 60;
    std::tm parts{};
    gmtime_r(&later, &parts);
    std::strftime(in_a_minute, sizeof in_a_minute, "%a, %d %b %Y %H:%M:%S GMT", &parts);

    struct Case {
        std::string value;
        std::optional<long> low;
        std::optional<long> high;
    };
    // Seconds are read as given, with surrounding spaces trimmed. The date one minute ahead may
    // read as 55 to 60 s, which allows for elapsed time and whole-second rounding. A past date
    // gives 0. Text in neither form leaves retry_after empty, marked by low being nullopt.
    const std::vector<Case> cases = {
        {"7", 7, 7},
        {" 120 ", 120, 120},
        {in_a_minute, 55, 60},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 0},  // already past
        {"soon", std::nullopt, std::nullopt},
    };
    // One server is reused; set_response swaps its scripted answer before each request.
    MockHttpServer server;
    for (const Case& c : cases) {
        MockResponse busy{429, "{}"};
        busy.headers = {{"Retry-After", c.value}};
        server.set_response(busy);
        const auto response = response_of(http::post_blocking(*client_, request_to(server.base_url() + "/")));
        EXPECT_EQ(response.status, 429);
        if (!c.low) {
            EXPECT_FALSE(response.retry_after) << c.value;
            continue;
        }
        ASSERT_TRUE(response.retry_after) << c.value;
        EXPECT_GE(response.retry_after->count(), *c.low) << c.value;
        EXPECT_LE(response.retry_after->count(), *c.high) << c.value;
    }
}

TEST_F(HttpClient, RunsManyTransfersAtOnceAndResumesOnTheCallersExecutor) {
    // The server delays each answer by 300 ms.
    constexpr int kTransfers = 100;
    MockHttpServer server(MockResponse{200, "{}", "application/json", milliseconds(300)});
    // A single io_context runs on this thread, so every coroutine must resume here after co_await.
    // elsewhere counts any resume seen on another thread.
    asio::io_context io;
    std::atomic<int> answered{0};
    std::atomic<int> elsewhere{0};
    const auto caller = std::this_thread::get_id();

    auto one = [&]() -> asio::awaitable<void> {
        http::Request request = request_to(server.base_url() + "/");
        const auto outcome = co_await http::post(*client_, std::move(request));
        if (std::this_thread::get_id() != caller) ++elsewhere;
        if (const auto* response = std::get_if<http::Response>(&outcome); response && response->status == 200) {
            ++answered;
        }
    };
    const auto started = Clock::now();
    // co_spawn calls the lambda to get each coroutine, and detached discards the completion. run
    // returns once all 100 have finished.
    for (int i = 0; i < kTransfers; ++i) asio::co_spawn(io, one, asio::detached);
    io.run();
    const auto took = Clock::now() - started;

    EXPECT_EQ(answered, kTransfers);
    EXPECT_EQ(elsewhere, 0);
    // One after another they would take 30 s.
    EXPECT_LT(took, milliseconds(10'000));
}

TEST_F(HttpClient, ReusesOneConnectionForSequentialRequests) {
    // Three requests in a row go through one client. The server counting a single connection shows
    // the client kept it open and reused it.
    MockHttpServer server;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(response_of(http::post_blocking(*client_, request_to(server.base_url() + "/"))).status, 200);
    }
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(HttpClient, ClosingTheClientEndsRunningTransfers) {
    // The server never answers, so the transfer stays running until the client goes away.
    MockResponse silent;
    silent.never_answer = true;
    MockHttpServer server(silent);
    std::promise<http::Outcome> ended;
    client_->start(request_to(server.base_url() + "/"), {}, {},
                   [&ended](http::Outcome outcome) { ended.set_value(std::move(outcome)); });
    while (server.request_count() == 0) std::this_thread::sleep_for(milliseconds(5));
    // The loop above waits until the request has reached the server, so the reset meets a transfer
    // in flight. Destroying the client must deliver the outcome before reset returns, which is why
    // the future is checked without waiting.
    client_.reset();
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(failure_of(future.get()).kind, Kind::Aborted);
}

// Accepts only http and https, with the scheme in any letter case, followed by a host. Rejected:
// no scheme, other schemes, an empty host, and addresses containing a space or a CR LF pair that
// could add a header line.
TEST(HttpAddress, AcceptsOnlyHttpAndHttpsWithAHost) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=abc", true},
        {"http://127.0.0.1:8080/hook", true},
        {"HTTPS://open.feishu.cn/open-apis/bot/v2/hook/x", true},
        {"", false},
        {"qyapi.weixin.qq.com/cgi-bin/webhook/send", false},
        {"ftp://example.com/hook", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"http:///path", false},
        {"https://example.com/a b", false},
        {"https://example.com/\r\nX-Injected: 1", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(http::is_http_address(url), accepted) << url;
}

// status_text gives the code with its reason phrase, and a fixed marker for codes it does not
// know.
TEST(HttpStatusText, NamesKnownCodesAndMarksUnknownOnes) {
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace koripan
