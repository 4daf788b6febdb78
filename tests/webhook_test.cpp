// The webhook connection test: the exact message bodies, which addresses are
// accepted, and the command's answer against a loopback server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/event_bus.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "main/webhook_test.hpp"

namespace koripan {
namespace {

// A one-request-at-a-time HTTP server on 127.0.0.1 that records each request
// and answers with a fixed status, or never answers when `silent`.
class LoopbackServer {
public:
    struct Request {
        std::string head;
        std::string body;
    };

    explicit LoopbackServer(int status, bool silent = false) : status_(status), silent_(silent) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("loopback server cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            Request request = read_request(client);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (silent_) {
                // Hold the connection open without a word until the client gives up.
                char byte;
                while (::recv(client, &byte, 1, 0) > 0) {
                }
            } else {
                const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                           " Test\r\nContent-Length: 2\r\nConnection: close\r\n"
                                           "Location: http://127.0.0.1:1/\r\n\r\nok";
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    static Request read_request(int client) {
        std::string data;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t content_length = 0;
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                const auto key = data.find("Content-Length: ");
                if (key != std::string::npos && key < head_end) content_length = std::stoul(data.substr(key + 16));
            }
            if (data.size() >= head_end + 4 + content_length) break;
        }
        if (head_end == std::string::npos) return {data, ""};
        return {data.substr(0, head_end), data.substr(head_end + 4)};
    }

    int status_;
    bool silent_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

class WebhookCommand : public ::testing::Test {
protected:
    CommandResult send(const std::string& platform, const std::string& url) {
        return surface_.call("send_webhook_test", Json{{"platform", platform}, {"webhookUrl", url}});
    }

    ProcessState state_;
    EventBus events_;
    Runtime runtime_;
    FixedEnvironment env_;
    CommandSurface surface_{state_, events_, runtime_, env_};

    void SetUp() override { register_webhook_commands(surface_); }
};

TEST(WebhookBody, IsTheExactMessageOfEachPlatform) {
    EXPECT_EQ(webhook_test_body(WebhookPlatform::Wechat),
              R"({"msgtype":"text","text":{"content":"🔗 Koripan 膳策 连接测试成功"}})");
    // Feishu's content is the JSON text of the inner object, carried as a string.
    EXPECT_EQ(webhook_test_body(WebhookPlatform::Feishu),
              R"({"msg_type":"text","content":"{\"text\":\"🔗 Koripan 膳策 连接测试成功\"}"})");
}

TEST(WebhookAddress, AcceptsOnlyHttpAndHttpsWithAHost) {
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
    for (const auto& [url, accepted] : cases) EXPECT_EQ(is_http_address(url), accepted) << url;
}

TEST_F(WebhookCommand, PostsTheWechatMessageAndAnswersTrueFor2xx) {
    LoopbackServer server(200);
    const auto result = send("wechat", server.url("/cgi-bin/webhook/send?key=k1"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Json(true));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.rfind("POST /cgi-bin/webhook/send?key=k1 HTTP/1.1\r\n", 0), 0u) << requests[0].head;
    EXPECT_NE(requests[0].head.find("Content-Type: application/json\r\n"), std::string::npos) << requests[0].head;
    EXPECT_EQ(requests[0].body, webhook_test_body(WebhookPlatform::Wechat));
}

TEST_F(WebhookCommand, SendsTheFeishuBodyForFeishu) {
    LoopbackServer server(204);
    const auto result = send("feishu", server.url("/open-apis/bot/v2/hook/t"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Json(true));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, webhook_test_body(WebhookPlatform::Feishu));
}

TEST_F(WebhookCommand, AnswersFalseForEveryStatusOutside2xx) {
    for (const int status : {301, 302, 400, 404, 500}) {
        LoopbackServer server(status);
        const auto result = send("wechat", server.url("/hook"));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, Json(false)) << status;
        // A redirect is not followed: only the one request reached the server.
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
}

TEST_F(WebhookCommand, RefusedAddressesAnswerFalseWithoutSending) {
    for (const std::string url : {"", "ftp://127.0.0.1/hook", "file:///etc/passwd", "127.0.0.1/hook"}) {
        const auto result = send("feishu", url);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, Json(false)) << url;
    }
}

TEST_F(WebhookCommand, AnUnreachableAddressAnswersFalse) {
    // Bind a port and close it again so that nothing listens there.
    std::string url;
    {
        LoopbackServer closed(200);
        url = closed.url("/hook");
    }
    const auto result = send("wechat", url);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Json(false));
}

TEST_F(WebhookCommand, RejectsUnknownPlatformsAndMissingArguments) {
    const auto unknown = send("dingtalk", "http://127.0.0.1:1/");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "不支持的集成平台: dingtalk");

    const auto missing = surface_.call("send_webhook_test", Json{{"platform", "wechat"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("webhookUrl"), std::string::npos) << missing.error();
}

TEST(WebhookPost, GivesUpAtTheTimeLimitWhenTheServerNeverAnswers) {
    LoopbackServer server(200, /*silent=*/true);
    EXPECT_FALSE(post_webhook_test(server.url("/hook"), webhook_test_body(WebhookPlatform::Wechat),
                                   std::chrono::milliseconds(300)));
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace koripan
