// The loopback HTTP transport: status codes, token, Host and Origin checks,
// the event stream; and the program's own command line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <thread>

#include "common/asio.hpp"
#include "main/app_commands.hpp"
#include "ipc/command_surface.hpp"
#include "shell/http_server.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

using tcp = asio::ip::tcp;

constexpr const char* kToken = "test-token";

struct HttpReply {
    int status = 0;
    std::string headers;
    std::string body;
};

// Sends one raw request on a fresh connection and reads the whole reply.
HttpReply http_exchange(unsigned short port, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    std::string raw;
    boost::system::error_code ec;
    std::array<char, 4096> buffer{};
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        raw.append(buffer.data(), n);
        if (ec) break;
    }
    HttpReply reply;
    reply.status = std::stoi(raw.substr(9, 3));
    const auto split = raw.find("\r\n\r\n");
    reply.headers = raw.substr(0, split);
    reply.body = raw.substr(split + 4);
    return reply;
}

std::string post(unsigned short port, const std::string& command, const std::string& body,
                 const std::string& extra_headers = "", const std::string& token = kToken) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
           extra_headers + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_all_commands(surface, learning);
        surface.add_sync("echo_name", [](const CommandArgs& args, CommandContext&) -> CommandResult {
            auto name = args.string("name");
            if (!name) return std::move(name).take_error();
            return Json(*name);
        });
        surface.add_async("emit_event", [](CommandArgs, CommandContext& context) -> asio::awaitable<CommandResult> {
            Json payload = Json::object();
            payload["event_type"] = "done";
            payload["content"] = "";
            payload["finished"] = true;
            context.events.emit(kStreamEventName, payload);
            co_return Json(nullptr);
        });
        auto bound = server.listen(0);
        ASSERT_TRUE(bound.ok()) << bound.error();
        port = *bound;
        thread = std::thread([this] { server.run(); });
    }
    void TearDown() override {
        server.stop();
        if (thread.joinable()) thread.join();
    }

    testing::TempHome home;
    ProcessState state;
    Guarded<learning::LearningSlot> learning;
    EventBus events;
    Runtime runtime{2, 2};
    CommandSurface surface{state, events, runtime, home.env()};
    shell::LoopbackServer server{surface, kToken};
    unsigned short port = 0;
    std::thread thread;
};

TEST_F(LoopbackTest, CommandsAnswerWithTheContractStatusCodes) {
    struct Case {
        std::string request;
        int status;
        std::string body_part;
    };
    const std::string p = std::to_string(port);
    const std::vector<Case> cases = {
        {post(port, "get_app_state", ""), 200, R"({"is_authenticated":false,"current_user":null})"},
        {post(port, "echo_name", R"({"name":"膳策"})"), 200, R"("膳策")"},
        {post(port, "echo_name", R"({})"), 422, "missing required key name"},
        {post(port, "echo_name", R"({"name":1})"), 422, "invalid type"},
        {post(port, "echo_name", "not json"), 422, "JSON object"},
        {post(port, "no_such_command", "{}"), 404, "command no_such_command not found"},
        {post(port, "get_app_state", "", "", ""), 401, "unauthorized"},
        {post(port, "get_app_state", "", "", "wrong-token"), 401, "unauthorized"},
        // Host and Origin are checked before the token.
        {post(port, "get_app_state", "", "Origin: http://evil.example\r\n", ""), 403, "forbidden"},
        {post(port, "get_app_state", "", "Origin: http://127.0.0.1:" + p + "\r\n"), 200, "is_authenticated"},
        {post(port, "get_app_state", "", "Origin: http://localhost:" + p + "\r\n"), 200, "is_authenticated"},
        {"POST /ipc/get_app_state HTTP/1.1\r\nHost: evil.example:" + p + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         403, "forbidden"},
        {"GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\nConnection: close\r\n\r\n", 200, "<div id=\"root\">"},
        {"GET /missing.js HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n", 404, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n\r\n")));
        const HttpReply reply = http_exchange(port, c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
    }
}

TEST_F(LoopbackTest, TheEntryPageCarriesTheContentPolicy) {
    const HttpReply reply =
        http_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.headers.find("Content-Security-Policy: default-src 'self'; script-src"), std::string::npos);
    EXPECT_NE(reply.headers.find("text/html"), std::string::npos);
}

TEST_F(LoopbackTest, EventsReachAStreamListener) {
    asio::io_context io;
    tcp::socket listener(io);
    listener.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(listener, asio::buffer("GET /ipc/events?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(port) + "\r\n\r\n"));
    asio::streambuf received;
    asio::read_until(listener, received, ": connected\n\n");

    EXPECT_EQ(http_exchange(port, post(port, "emit_event", "{}")).status, 200);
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
    const HttpReply reply = http_exchange(port, "GET /ipc/events?token=nope HTTP/1.1\r\nHost: 127.0.0.1:" +
                                               std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 401);
}

// Runs the program with arguments, in the test's home and without a display,
// answering exit status and output.
std::pair<int, std::string> run_program(const testing::TempHome& home, const std::string& arguments) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.home().string() +
                                "' XDG_DATA_HOME='" + home.data_home().string() + "' " + KORIPAN_BINARY + " " +
                                arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    const int status = ::pclose(pipe);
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
    EXPECT_EQ(bad_status, 2);

    auto [status, output] = run_program(home, "");
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("error while running Koripan 膳策: "), std::string::npos) << output;
    EXPECT_NE(output.find("--serve"), std::string::npos) << output;
}

}  // namespace
}  // namespace koripan
