// The loopback HTTP transport: status codes, token, Host and Origin checks,
// the event stream; and the program's own command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "common/asio.hpp"
#include "ipc/command_surface.hpp"
#include "main/app_commands.hpp"
#include "shell/event_queue.hpp"
#include "shell/http_server.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

using tcp = asio::ip::tcp;

// The bearer token for every server that SetUp starts, and post's default.
constexpr const char* kToken = "test-token";

struct HttpReply {
    int status = 0;
    std::string headers;
    std::string body;
};

// A connection with receive and send time limits, for talking to a server that
// may keep it waiting. It sends and receives with the plain socket calls:
// asio's blocking operations wait on their own and ignore the limits.
struct RawConnection {
    // Converts milliseconds to a timeval: 5000 gives {5 s, 0 µs} and 1500 gives {1 s, 500000 µs}.
    // The same limit is applied to both receive and send.
    explicit RawConnection(unsigned short port, int receive_timeout_ms = 5000) : socket(io) {
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        timeval timeout{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    // Sends what the server takes before the time limit.
    void send(const std::string& text) {
        // Loops because send may take part of the buffer. It gives up silently on an error or a
        // timed-out send (n <= 0), so a server that stops reading leaves the rest unsent.
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(socket.native_handle(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Everything until the server closes; `closed` stays false when the time
    // limit ran out first or more than `most` bytes came.
    std::string read_to_end(bool& closed, std::size_t most = std::numeric_limits<std::size_t>::max()) {
        std::string raw;
        std::array<char, 65536> buffer{};
        for (;;) {
            const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
            if (n > 0) {
                raw.append(buffer.data(), static_cast<std::size_t>(n));
                // Checked once per chunk, so `raw` may run past `most` by up to one 64 KiB buffer.
                if (raw.size() > most) {
                    closed = false;
                    return raw;
                }
                continue;
            }
            // n == 0 is an orderly close, and a reset also counts as closed; a timed-out recv sets
            // errno to something else, so `closed` stays false.
            closed = n == 0 || errno == ECONNRESET;
            return raw;
        }
    }
    // Declared before `socket` so it is constructed first, which the constructor's `socket(io)`
    // needs.
    asio::io_context io;
    tcp::socket socket;
};

// Sends one raw request on a fresh connection and reads the whole reply; a
// server that never answers gives status 0 after 30 s instead of a hang.
HttpReply http_exchange(unsigned short port, const std::string& request) {
    // A 30 s limit, so a stuck server gives an empty reply rather than a hanging test.
    RawConnection connection(port, 30'000);
    connection.send(request);
    bool closed = false;
    const std::string raw = connection.read_to_end(closed);
    HttpReply reply;
    // Fewer than 12 bytes cannot hold "HTTP/1.1 200", so the status stays 0.
    if (raw.size() < 12) return reply;
    // The three status digits sit at offsets 9 to 11 of "HTTP/1.1 NNN".
    reply.status = std::stoi(raw.substr(9, 3));
    const auto split = raw.find("\r\n\r\n");
    reply.headers = raw.substr(0, split);
    // Without a blank line, `headers` holds the whole reply and the body is empty.
    reply.body = split == std::string::npos ? "" : raw.substr(split + 4);
    return reply;
}

// The value of a response header, or "" without it.
std::string header_value(const std::string& headers, const std::string& name) {
    // Searching for CRLF + name never matches the status line, and even the first header has the
    // status line's CRLF before it. The name must match case exactly. For the last header, find
    // returns npos and substr takes the rest.
    const std::string line_start = "\r\n" + name + ": ";
    const auto at = headers.find(line_start);
    if (at == std::string::npos) return "";
    const auto from = at + line_start.size();
    return headers.substr(from, headers.find("\r\n", from) - from);
}

std::string post(unsigned short port, const std::string& command, const std::string& body,
                 const std::string& extra_headers = "", const std::string& token = kToken) {
    // Connection: close makes the server end the connection after one reply, which lets
    // read_to_end return. An empty token omits Authorization, and each extra header must end with
    // CRLF.
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
           extra_headers + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class LoopbackTest : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // Registers the real commands plus four test ones: emit_big streams one content event of a
    // chosen size, pause waits 200 ms, echo_name returns its argument, and emit_event streams one
    // finished event.
    void SetUp() override {
        register_all_commands(surface, learning);
        surface.add_async("emit_big", {"size"},
                          [](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
                              auto size = args.int64("size");
                              if (!size) co_return std::move(size).take_error();
                              Json payload = Json::object();
                              payload["event_type"] = "content";
                              payload["content"] = std::string(static_cast<std::size_t>(*size), 'x');
                              payload["finished"] = false;
                              context.events.emit(kStreamEventName, payload);
                              co_return Json(nullptr);
                          });
        surface.add_async("pause", {}, [](CommandArgs, CommandContext&) -> asio::awaitable<CommandResult> {
            co_await pause_for(std::chrono::milliseconds(200));
            co_return Json(nullptr);
        });
        surface.add_sync("echo_name", {"name"}, [](const CommandArgs& args, CommandContext&) -> CommandResult {
            auto name = args.string("name");
            if (!name) return std::move(name).take_error();
            return Json(*name);
        });
        surface.add_async("emit_event", {}, [](CommandArgs, CommandContext& context) -> asio::awaitable<CommandResult> {
            Json payload = Json::object();
            payload["event_type"] = "done";
            payload["content"] = "";
            payload["finished"] = true;
            context.events.emit(kStreamEventName, payload);
            co_return Json(nullptr);
        });
        start_server({}, kToken);
    }
    // Stops any running server first, so a test can restart it with other limits or another token.
    // listen(0) lets the system pick a free port, and run() gets its own thread. A failed ASSERT
    // here returns only from this function.
    void start_server(const shell::LoopbackLimits& limits, const std::string& token) {
        stop_server();
        server = std::make_unique<shell::LoopbackServer>(surface, token, limits);
        auto bound = server->listen(0);
        ASSERT_TRUE(bound.ok()) << bound.error();
        port = *bound;
        thread = std::thread([this] { server->run(); });
    }
    // The thread must finish run() before the server it uses is destroyed, hence stop, join, then
    // reset.
    void stop_server() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        server.reset();
    }
    void TearDown() override {
        stop_server();
        runtime.shutdown();
    }

    // Passed to register_all_commands in SetUp.
    Guarded<learning::LearningSlot> learning;
    std::unique_ptr<shell::LoopbackServer> server;
    unsigned short port = 0;
    std::thread thread;
};

// A failure's body is its text, as callers have always read it; its kind
// travels in X-Error-Code.
TEST_F(LoopbackTest, CommandsAnswerWithTheContractStatusCodes) {
    struct Case {
        std::string request;
        int status;
        std::string body_part;
        std::string error_code;  // the X-Error-Code header; empty: none is sent
    };
    const std::string p = std::to_string(port);
    // The order of checks can be read from the cases: a foreign Origin or Host gets 403 even
    // without a token, so they are checked before the 401 token check. GET / serves the entry page
    // with its root div, and an unknown file gets 404.
    const std::vector<Case> cases = {
        {post(port, "get_app_state", ""), 200, R"({"is_authenticated":false,"current_user":null})", ""},
        {post(port, "echo_name", R"({"name":"膳策"})"), 200, R"("膳策")", ""},
        {post(port, "echo_name", R"({})"), 422, "missing required key name", "invalid_argument"},
        {post(port, "echo_name", R"({"name":1})"), 422, "invalid type", "invalid_argument"},
        {post(port, "echo_name", "not json"), 422, "invalid args for command `echo_name`: parse error at line 1",
         "invalid_argument"},
        {post(port, "echo_name", "[1]"), 422, "the body must be a JSON object", "invalid_argument"},
        {post(port, "list_conversations", "{}"), 422, "请先登录", "not_signed_in"},
        {post(port, "no_such_command", "{}"), 404, "command no_such_command not found", "not_found"},
        {post(port, "get_app_state", "", "", ""), 401, "unauthorized", ""},
        {post(port, "get_app_state", "", "", "wrong-token"), 401, "unauthorized", ""},
        // Host and Origin are checked before the token.
        {post(port, "get_app_state", "", "Origin: http://evil.example\r\n", ""), 403, "forbidden", ""},
        {post(port, "get_app_state", "", "Origin: http://127.0.0.1:" + p + "\r\n"), 200, "is_authenticated", ""},
        {post(port, "get_app_state", "", "Origin: http://localhost:" + p + "\r\n"), 200, "is_authenticated", ""},
        {"POST /ipc/get_app_state HTTP/1.1\r\nHost: evil.example:" + p +
             "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         403, "forbidden", ""},
        {"GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\nConnection: close\r\n\r\n", 200, "<div id=\"root\">", ""},
        {"GET /missing.js HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n", 404, "not found", ""},
    };
    for (const auto& c : cases) {
        // Labels a failure with the request head only, leaving out any body.
        SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n\r\n")));
        const HttpReply reply = http_exchange(port, c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
        // An empty expected code means no header was sent, because header_value returns "" for a
        // missing header.
        EXPECT_EQ(header_value(reply.headers, "X-Error-Code"), c.error_code) << reply.headers;
    }
    // The body is the text alone, byte for byte.
    const HttpReply refused = http_exchange(port, post(port, "list_conversations", "{}"));
    EXPECT_EQ(refused.body, "请先登录");
    EXPECT_NE(refused.headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
}

TEST_F(LoopbackTest, TheEntryPageCarriesTheContentPolicy) {
    const HttpReply reply = http_exchange(
        port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.headers.find("Content-Security-Policy: default-src 'self'; script-src"), std::string::npos);
    EXPECT_NE(reply.headers.find("text/html"), std::string::npos);
}

TEST_F(LoopbackTest, EventsReachAStreamListener) {
    asio::io_context io;
    tcp::socket listener(io);
    listener.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // Uses asio's blocking calls, which have no time limit, so this test can hang rather than fail
    // if the stream never sends.
    asio::write(listener, asio::buffer("GET /ipc/events?token=" + std::string(kToken) +
                                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    asio::streambuf received;
    // Waits for the stream's opening comment so the listener is subscribed before emit_event runs;
    // an event emitted earlier would not reach it.
    asio::read_until(listener, received, ": connected\n\n");

    EXPECT_EQ(http_exchange(port, post(port, "emit_event", "{}")).status, 200);
    // A data frame ends with the JSON's closing brace and a blank line.
    asio::read_until(listener, received, "}\n\n");
    const std::string text(asio::buffers_begin(received.data()), asio::buffers_end(received.data()));
    EXPECT_NE(text.find("text/event-stream"), std::string::npos);
    EXPECT_NE(text.find("event: koripan-stream-event\ndata: "
                        R"({"event_type":"done","content":"","finished":true})"
                        "\n\n"),
              std::string::npos)
        << text;
}

TEST_F(LoopbackTest, TheEventStreamNeedsTheToken) {
    const HttpReply reply =
        http_exchange(port, "GET /ipc/events?token=nope HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 401);
}

// ---- hostile input ---------------------------------------------------------

std::string deep(std::size_t depth, char open, const std::string& inner, char close) {
    // For example, deep(3, '[', "", ']') gives "[[[]]]".
    return std::string(depth, open) + inner + std::string(depth, close);
}

std::string deep_objects(std::size_t depth) {
    std::string text;
    // deep_objects(2) gives {"a":{"a":1}}.
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

struct HostileBody {
    std::string label;
    std::string body;
    // An empty error_part is found at offset 0 of any text, so every check against it passes.
    std::string error_part;  // expected in every 422 for this body; empty: any clear answer
};

std::vector<HostileBody> hostile_bodies() {
    // Past every cap on a field or an error text; only the body of the 9 MB
    // e-mail is beyond the HTTP parser's own default limit (8 MB).
    const std::string long_value(256 * 1024, 'a');
    // 9 MiB of 'a', which is past the 8 MB default noted above.
    const std::string nine_mb(9 * 1024 * 1024, 'a');
    // keys(3) gives {"k0":0,"k1":1,"k2":2}: the trailing comma becomes the closing brace.
    const auto keys = [](int count) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text.back() = '}';
        return text;
    };
    // 250 levels stay under the 256 cap, so that body parses and may succeed. The NUL body has
    // length 14 so that the embedded zero byte is kept.
    return {
        {"60,000 nested arrays", "{\"name\":" + deep(60'000, '[', "", ']') + "}",
         "JSON nesting deeper than 256 levels"},
        {"60,000 nested objects", deep_objects(60'000), "JSON nesting deeper than 256 levels"},
        {"250 levels in every argument",
         "{\"name\":" + deep(250, '[', "", ']') + ",\"request\":" + deep(250, '[', "", ']') +
             ",\"params\":" + deep(250, '[', "", ']') + ",\"caseId\":" + deep(250, '[', "", ']') + "}",
         ""},
        {"invalid UTF-8", "{\"name\":\"\xff\xfe\"}", "ill-formed UTF-8"},
        {"overflowing number", "{\"name\":1e309}", "number overflow"},
        {"lone surrogate", "{\"name\":\"\\ud800\"}", "surrogate"},
        {"array body", "[1,2]", "the body must be a JSON object"},
        {"string body", "\"x\"", "the body must be a JSON object"},
        {"null body", "null", "the body must be a JSON object"},
        {"cut body", "{\"name\":\"abc", "parse error"},
        {"NUL byte", std::string("{\"name\":\"a\0b\"}", 14), "parse error"},
        {"byte order mark", "\xEF\xBB\xBF{}", ""},
        {"long values",
         "{\"name\":{\"x\":\"" + long_value + "\"},\"caseId\":\"" + long_value + "\",\"request\":{\"email\":\"" +
             long_value + "\",\"password\":1},\"params\":\"" + long_value + "\"}",
         ""},
        {"9 MB e-mail", "{\"request\":{\"email\":\"" + nine_mb + "\",\"password\":\"x\"}}", ""},
        {"wrong types", R"({"name":{},"request":"x","params":null,"caseId":99999999999999999999999,"toolId":[]})", ""},
        {"many keys", keys(2'000), ""},
        // Refused before parsing; building it would cost seconds for each command.
        {"100,000 keys", keys(100'000), "JSON 对象的成员超过上限（10000 个）"},
    };
}

const std::vector<std::string> kFuzzedCommands = {"echo_name",    "login",           "execute_tool",
                                                  "resolve_case", "search_memories", "submit_feedback"};

// Every hostile body gets a clear answer of bounded size, through the command
// surface as the window bridge uses it and through the loopback server, and
// the process lives on.
TEST_F(LoopbackTest, HostileBodiesGetABoundedClearAnswerFromBothTransports) {
    // 17 bodies times 6 commands, each sent both ways.
    for (const HostileBody& hostile : hostile_bodies()) {
        for (const std::string& command : kFuzzedCommands) {
            SCOPED_TRACE(hostile.label + " → " + command);
            // The window bridge: argument text parsed, then the surface.
            auto args = parse_command_args(command, hostile.body);
            const CommandResult direct =
                args ? surface.call(command, std::move(*args)) : CommandResult(std::move(args).take_error());
            if (!direct) {
                // Every refusal is shorter than 600 bytes and names its expected cause.
                EXPECT_LT(direct.error().size(), 600u) << direct.error().substr(0, 300);
                EXPECT_NE(direct.error().find(hostile.error_part), std::string::npos) << direct.error();
            } else {
                // Success is allowed only for bodies that expect no particular error.
                EXPECT_TRUE(hostile.error_part.empty());
            }

            const HttpReply reply = http_exchange(port, post(port, command, hostile.body));
            // No hostile body may produce 404, 413, 500 or a dropped connection (status 0).
            EXPECT_TRUE(reply.status == 200 || reply.status == 422) << reply.status;
            if (reply.status == 422) {
                EXPECT_LT(reply.body.size(), 600u) << reply.body.substr(0, 300);
                EXPECT_NE(reply.body.find(hostile.error_part), std::string::npos) << reply.body;
                if (!direct) {
                    // Both transports must give the same text for the same refusal.
                    EXPECT_EQ(reply.body, direct.error());
                }
            }
        }
    }
    // After all of this the server still answers a normal request.
    EXPECT_EQ(http_exchange(port, post(port, "echo_name", R"({"name":"还活着"})")).body, R"("还活着")");
}

std::string head(unsigned short port, const std::string& method_and_path, const std::string& host,
                 const std::string& extra) {
    // Ends the head with a blank line and sends no body; each `extra` header must end with CRLF.
    return method_and_path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

TEST_F(LoopbackTest, HeadsAreCheckedBeforeAnyBodyIsRead) {
    shell::LoopbackLimits limits;
    // A 1 MiB body limit, so the 2 MiB declared length and the 1.5 MiB chunk below exceed it.
    limits.max_body_bytes = 1024 * 1024;
    start_server(limits, kToken);
    const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
    struct Case {
        std::string label;
        std::string request;  // a head, and at most a little of its body
        int status;
        std::string body_part;
    };
    // The 10 MB bodies are declared but never sent. The chunk size line is hex: 0x180000 is
    // 1,572,864 bytes.
    const std::vector<Case> cases = {
        {"foreign Host, 10 MB declared",
         head(port, "POST /ipc/get_app_state", "evil.example", "Content-Length: 10000000\r\n"), 403, "forbidden"},
        {"foreign Origin, 10 MB declared",
         head(port, "POST /ipc/get_app_state", "127.0.0.1",
              "Origin: http://evil.example\r\nContent-Length: 10000000\r\n"),
         403, "forbidden"},
        {"no token, 10 MB declared", head(port, "POST /ipc/get_app_state", "127.0.0.1", "Content-Length: 10000000\r\n"),
         401, "unauthorized"},
        {"token, 2 MB declared", head(port, "POST /ipc/echo_name", "127.0.0.1", bearer + "Content-Length: 2097152\r\n"),
         413, "请求内容过大（上限 1 MB）"},
        {"token, chunked beyond the limit",
         head(port, "POST /ipc/echo_name", "127.0.0.1", bearer + "Transfer-Encoding: chunked\r\n") + "180000\r\n" +
             std::string(0x180000, ' ') + "\r\n0\r\n\r\n",
         413, "请求内容过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RawConnection connection(port);
        connection.send(c.request);
        bool closed = false;
        const std::string raw = connection.read_to_end(closed);
        // Closing with only the head sent shows the server answered without reading the declared
        // body.
        EXPECT_TRUE(closed) << "the server waited for a body it should never read";
        ASSERT_GE(raw.size(), 12u);
        EXPECT_EQ(raw.substr(9, 3), std::to_string(c.status)) << raw.substr(0, 200);
        EXPECT_NE(raw.find(c.body_part), std::string::npos) << raw.substr(0, 300);
    }
}

TEST_F(LoopbackTest, SilentSlowAndIdleClientsAreCutOffAtTheirDeadlines) {
    shell::LoopbackLimits limits;
    // All three limits are 300 ms, far below the connection's 5 s receive limit, so `closed` can
    // only be true if the server cut the connection itself.
    limits.header_deadline = std::chrono::milliseconds(300);
    limits.idle_deadline = std::chrono::milliseconds(300);
    limits.body_deadline = std::chrono::milliseconds(300);
    start_server(limits, kToken);
    const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"says nothing", ""},
        {"half a head", "GET / HTTP/1.1\r\nHost: 127.0.0.1"},
        {"half a body", head(port, "POST /ipc/echo_name", "127.0.0.1", bearer + "Content-Length: 100\r\n") + "{\"na"},
        {"idle after an answer", head(port, "GET /missing", "127.0.0.1", "")},
    };
    for (const auto& [label, sent] : cases) {
        SCOPED_TRACE(label);
        RawConnection connection(port);
        connection.send(sent);
        bool closed = false;
        (void)connection.read_to_end(closed);
        EXPECT_TRUE(closed);
    }
}

TEST_F(LoopbackTest, PastTheCapConnectionsIdleForASecondMakeRoom) {
    shell::LoopbackLimits limits;
    limits.max_connections = 16;
    start_server(limits, kToken);
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Forty connections that send nothing, 24 more than the cap of 16.
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(port, 3000));
    const HttpReply reply = http_exchange(port, post(port, "get_app_state", ""));
    EXPECT_EQ(reply.status, 200);
    // The first ones went to make room, oldest first.
    int closed_count = 0;
    // The 24 opened first must all be closed, each read waiting at most 3 s.
    for (int i = 0; i < 24; ++i) {
        bool closed = false;
        (void)idle[i]->read_to_end(closed);
        closed_count += closed ? 1 : 0;
    }
    EXPECT_EQ(closed_count, 24);
}

TEST_F(LoopbackTest, RequestsSentPastTheCapWaitTheirTurnAndAreAllAnswered) {
    shell::LoopbackLimits limits;
    limits.max_connections = 4;
    start_server(limits, kToken);
    // Sixteen requests at once, each taking 200 ms: twelve of them find every
    // slot busy with a request in progress.
    std::vector<std::unique_ptr<RawConnection>> clients;
    // With 4 slots and 200 ms per request, the 16 finish in about four rounds, well inside each
    // client's 10 s limit.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port, 10'000));
        clients.back()->send(post(port, "pause", ""));
    }
    int answered = 0;
    for (auto& client : clients) {
        bool closed = false;
        const std::string raw = client->read_to_end(closed);
        // A dropped request shows up as anything other than a 200 status line, including an empty
        // read.
        answered += raw.starts_with("HTTP/1.1 200") ? 1 : 0;
    }
    EXPECT_EQ(answered, 16) << "requests were dropped without an answer";
}

TEST_F(LoopbackTest, RefusedConnectionsEndAtOnceAndNeverKeepOthersOut) {
    shell::LoopbackLimits limits;
    limits.max_connections = 4;
    start_server(limits, kToken);
    // A refused request whose body has come whole is closed at once.
    {
        RawConnection refused(port, 5000);
        // The refusal must come, and the connection close, within 500 ms.
        const auto sent_at = std::chrono::steady_clock::now();
        refused.send(head(port, "POST /ipc/get_app_state", "127.0.0.1", "Content-Length: 2\r\n") + "{}");
        bool closed = false;
        const std::string raw = refused.read_to_end(closed);
        EXPECT_TRUE(raw.starts_with("HTTP/1.1 401")) << raw;
        EXPECT_TRUE(closed);
        EXPECT_LT(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(500));
    }
    // Refused requests that still owe most of their body fill every slot...
    std::vector<std::unique_ptr<RawConnection>> owing;
    // Each declares 100,000 bytes but sends only "{", and has no token, so it is refused with most
    // of its body still owed.
    for (int i = 0; i < 4; ++i) {
        owing.push_back(std::make_unique<RawConnection>(port, 5000));
        owing.back()->send(head(port, "POST /ipc/get_app_state", "127.0.0.1", "Content-Length: 100000\r\n") + "{");
    }
    // Gives the server time to accept all four before the real request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // ...and the page's request is still answered, at once.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange(port, post(port, "get_app_state", "")).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
}

// With one slot, the stream must release it soon after its reader closes the socket at the end of
// the block below.
TEST_F(LoopbackTest, AnEventStreamWhoseReaderLeftFreesItsSlotAtOnce) {
    shell::LoopbackLimits limits;
    limits.max_connections = 1;
    start_server(limits, kToken);
    {
        RawConnection reader(port);
        reader.send("GET /ipc/events?token=" + std::string(kToken) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        asio::streambuf received;
        asio::read_until(reader.socket, received, ": connected\n\n");
    }  // the page went away
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange(port, post(port, "get_app_state", "")).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

TEST(EventQueue, WhatIsBeingWrittenCountsUntilWritten) {
    // A 100-byte cap. Data handed out by take() still counts until written() is called.
    shell::EventQueue queue(100);
    EXPECT_TRUE(queue.offer(std::string(60, 'a')));
    EXPECT_EQ(queue.take().size(), 60u);  // now being written to a reader that takes nothing
    // 60 bytes being written plus 60 offered is 120, which is past 100, so the offer is refused
    // and the queue is marked overflowed.
    EXPECT_FALSE(queue.offer(std::string(60, 'b'))) << "120 bytes held for a reader allowed 100";
    EXPECT_TRUE(queue.overflowed());
    // Once overflowed, even a one-byte offer is refused.
    EXPECT_FALSE(queue.offer("c"));

    shell::EventQueue roomy(100);
    // A single event larger than the cap is accepted when nothing else is held.
    EXPECT_TRUE(roomy.offer(std::string(500, 'a'))) << "one larger event is taken when nothing else is held";
    EXPECT_EQ(roomy.take().size(), 500u);
    roomy.written();
    EXPECT_TRUE(roomy.offer(std::string(60, 'b')));
    // 60 + 40 is exactly 100, which the cap still allows, and take() returns both joined in order.
    EXPECT_TRUE(roomy.offer(std::string(40, 'c')));
    EXPECT_EQ(roomy.take(), std::string(60, 'b') + std::string(40, 'c'));
    EXPECT_FALSE(roomy.overflowed());
}

TEST_F(LoopbackTest, AStreamReaderThatFallsBehindIsDropped) {
    shell::LoopbackLimits limits;
    // A 64 KiB queue against 128 events of 262,144 bytes each, 32 MiB in all.
    limits.max_queued_event_bytes = 64 * 1024;
    // Long enough that the queue cap, not the write deadline, drops the reader
    // while a loaded machine sends the events.
    limits.write_deadline = std::chrono::minutes(10);
    start_server(limits, kToken);
    // Its receive window stays small: it reads nothing, so it never grows.
    RawConnection reader(port, 10'000);
    reader.send("GET /ipc/events?token=" + std::string(kToken) +
                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    asio::streambuf received;
    asio::read_until(reader.socket, received, ": connected\n\n");
    // The reader takes nothing while 32 MB of events are sent.
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(http_exchange(port, post(port, "emit_big", R"({"size":262144})")).status, 200);
    }
    // Then it reads: what the kernels buffered may still come, far less than
    // what was sent.
    bool closed = false;
    // Stops reading at 16 MiB, so a server that kept buffering ends with `closed` false instead of
    // sending all 32 MiB.
    const std::string rest = reader.read_to_end(closed, 16u * 1024 * 1024);
    EXPECT_TRUE(closed) << "the server kept buffering for a reader that does not read: " << rest.size()
                        << " bytes came";
}

TEST_F(LoopbackTest, ATokenWithReservedCharactersWorksWhenEncodedInTheAddress) {
    const std::string token = "abc+def%/é";
    // '+', '%' and '/' are encoded, and 'é' becomes its two UTF-8 bytes, C3 and A9; the letters
    // stay as they are.
    EXPECT_EQ(shell::percent_encode(token), "abc%2Bdef%25%2F%C3%A9");
    start_server({}, token);
    RawConnection reader(port);
    reader.send("GET /ipc/events?token=" + shell::percent_encode(token) +
                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    asio::streambuf received;
    boost::system::error_code ec;
    // Passes an error_code so a failed read gives an empty status line instead of throwing.
    asio::read_until(reader.socket, received, "\r\n", ec);
    const std::string status_line(asio::buffers_begin(received.data()), asio::buffers_end(received.data()));
    EXPECT_NE(status_line.find("200"), std::string::npos) << status_line;
    // The Authorization header carries the token unencoded.
    EXPECT_EQ(http_exchange(port, post(port, "get_app_state", "", "", token)).status, 200);
}

TEST_F(LoopbackTest, ThePolicyAllowsNoInlineOrEvaluatedScriptAndNoFraming) {
    const HttpReply reply = http_exchange(
        port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    const auto start = reply.headers.find("Content-Security-Policy: ");
    ASSERT_NE(start, std::string::npos);
    // Cuts the policy at the end of its own header line, so other headers cannot satisfy the
    // searches.
    const std::string policy = reply.headers.substr(start, reply.headers.find("\r\n", start) - start);
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    for (const char* part : {"frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'",
                             "connect-src 'self' https://*.openai.com https://*.bigmodel.cn https://*.deepseek.com "
                             "https://api.koripan.app wss://*"}) {
        EXPECT_NE(policy.find(part), std::string::npos) << part;
    }
}

// ---- abuse of the real program ---------------------------------------------

std::size_t resident_kib(pid_t pid) {
    // VmRSS is given in kB. stoul skips the leading spaces and stops at " kB". If no such line is
    // found, for example because the process has gone, the result is 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// `koripan --serve` in its own process, stopped at the end of the scope.
struct ServingProgram {
    // Forks. The child sends its stdout into the pipe, sets only its own environment, optionally
    // lowers RLIMIT_NOFILE, and execs the program with --serve on port 0; _exit(127) runs only if
    // exec fails. The parent reads lines until the ready line and keeps the stream open until the
    // destructor.
    ServingProgram(const testing::TempHome& home, const std::string& token, rlim_t descriptor_limit = 0) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            // Only the child's own environment changes: the program runs in the test's home.
            ::setenv("HOME", home.home().c_str(), 1);
            ::setenv("XDG_DATA_HOME", home.data_home().c_str(), 1);
            ::setenv("KORIPAN_SERVE_TOKEN", token.c_str(), 1);
            if (descriptor_limit != 0) {
                const rlimit limit{descriptor_limit, descriptor_limit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execl(KORIPAN_BINARY, KORIPAN_BINARY, "--serve", "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* stream = ::fdopen(out[0], "r");
        std::array<char, 4096> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), stream) != nullptr) {
            const std::string line = buffer.data();
            // rfind at position 0 is a starts-with test for the ready line's marker.
            if (line.rfind("🌐 ", 0) == 0) {
                ready_line = line;
                break;
            }
        }
        output = stream;
        const auto start = ready_line.find("127.0.0.1:");
        if (start != std::string::npos) port = static_cast<unsigned short>(std::stoi(ready_line.substr(start + 10)));
    }
    // SIGTERM, then waitpid so the child is reaped before the pipe stream is closed.
    ~ServingProgram() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (output != nullptr) ::fclose(output);
    }
    pid_t pid = -1;
    FILE* output = nullptr;
    std::string ready_line;
    unsigned short port = 0;
};

TEST(LoopbackAbuse, IdleConnectionsAndForeignBodiesLeaveTheServerAnsweringInBoundedMemory) {
    testing::TempHome home;
    const std::string token = "abc+def";
    ServingProgram program(home, token);
    ASSERT_NE(program.port, 0) << "no ready line";
    // The token travels encoded in the printed address.
    EXPECT_NE(program.ready_line.find("/?token=abc%2Bdef"), std::string::npos) << program.ready_line;
    const unsigned short port = program.port;
    ASSERT_EQ(http_exchange(port, post(port, "get_app_state", "", "", token)).status, 200);
    const std::size_t before_kib = resident_kib(program.pid);

    std::vector<std::unique_ptr<RawConnection>> idle;
    // Two thousand connections that stay open and silent until the end of the test.
    for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<RawConnection>(port, 1000));
    const std::string body_part(2 * 1024 * 1024, 'x');
    // Sixty connections with a foreign Host, each declaring 16,000,000 bytes and sending up to 2
    // MiB, or 120 MiB offered in all. Each connection closes at the end of its loop pass.
    for (int i = 0; i < 60; ++i) {
        RawConnection foreign(port, 1000);
        foreign.send(head(port, "POST /ipc/get_app_state", "evil.example", "Content-Length: 16000000\r\n") + body_part);
    }

    const auto asked = std::chrono::steady_clock::now();
    const HttpReply reply = http_exchange(port, post(port, "get_app_state", "", "", token));
    const auto answer_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    const std::size_t after_kib = resident_kib(program.pid);
    // Computed in double so that a shrinking resident size gives a negative growth instead of an
    // unsigned wraparound.
    const double growth_mb = (static_cast<double>(after_kib) - static_cast<double>(before_kib)) / 1024.0;
    std::cout << "loopback abuse: normal request answered in " << answer_ms << " ms (goal 1000 ms); memory "
              << before_kib / 1024 << " MB -> " << after_kib / 1024 << " MB, growth " << growth_mb
              << " MB (limit 50 MB)" << std::endl;

    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(growth_mb, 50.0);
    // Generous: the figure above is the measurement; this only catches a hang.
    EXPECT_LT(answer_ms, 10'000);
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name in parentheses may contain spaces, so parsing starts after the last ')'.
    // The +2 skips ") ", so the first field read is field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks, divided below by _SC_CLK_TCK.
        if (i == 14 || i == 15) ticks += std::stoul(field);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(LoopbackAbuse, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
    testing::TempHome home;
    // At most 64 descriptors, fewer than the 100 connections made below.
    ServingProgram program(home, "token", 64);
    ASSERT_NE(program.port, 0) << "no ready line";
    // More connections than the process may open: the rest wait in the backlog.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 100; ++i) waiting.push_back(std::make_unique<RawConnection>(program.port, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = cpu_seconds(program.pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpu_seconds(program.pid) - before;
    std::cout << "accept loop out of descriptors: " << used << " s of CPU in 2 s" << std::endl;
    // Less than 0.5 s of CPU in 2 s shows the accept loop waits for a free descriptor rather than
    // retrying without pause.
    EXPECT_LT(used, 0.5);
}

// Runs the program with arguments, in the test's home and without a display,
// answering exit status and output.
std::pair<int, std::string> run_program(const testing::TempHome& home, const std::string& arguments) {
    // env -u removes both display variables so the program takes its no-display path. The paths
    // are single-quoted, and 2>&1 puts stderr into the captured output.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.home().string() +
                                "' XDG_DATA_HOME='" + home.data_home().string() + "' " + KORIPAN_BINARY + " " +
                                arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    const int status = ::pclose(pipe);
    // WEXITSTATUS takes the program's exit code from the status that pclose returns.
    return {WEXITSTATUS(status), output};
}

TEST(CommandLine, HelpVersionAndTheNoDisplayExitPath) {
    testing::TempHome home;
    auto [help_status, help] = run_program(home, "--help");
    EXPECT_EQ(help_status, 0);
    EXPECT_NE(help.find("--serve"), std::string::npos);
    auto [version_status, version] = run_program(home, "--version");
    EXPECT_EQ(version_status, 0);
    EXPECT_NE(version.find("1.0.0"), std::string::npos);
    auto [bad_status, bad] = run_program(home, "--bogus");
    // An unknown option exits with 2.
    EXPECT_EQ(bad_status, 2);

    // With no arguments and no display, the program must fail and point to --serve.
    auto [status, output] = run_program(home, "");
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("error while running Koripan 膳策: "), std::string::npos) << output;
    EXPECT_NE(output.find("--serve"), std::string::npos) << output;
}

}  // namespace
}  // namespace koripan
