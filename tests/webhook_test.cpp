// The webhook connection test: the exact message bodies, and the command's
// answer against the loopback mock for delivered, refused and failed messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/event_bus.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/webhook_probe.hpp"
#include "ipc/command_surface.hpp"
#include "support/mock_http_server.hpp"

namespace koripan {
namespace {

using testing::MockHttpServer;
using testing::MockResponse;
using std::chrono::milliseconds;

// Answers recorded from the two services.
constexpr const char* kWechatDelivered = R"({"errcode":0,"errmsg":"ok"})";
constexpr const char* kWechatWrongKey =
    R"({"errcode":93000,"errmsg":"invalid webhook url, hint: [1718003473297472638719588], from ip: 203.0.113.7, more info at https://open.work.weixin.qq.com/devtool/query?e=93000"})";
constexpr const char* kFeishuDelivered =
    R"({"StatusCode":0,"StatusMessage":"success","code":0,"data":{},"msg":"success"})";
constexpr const char* kFeishuWrongToken =
    R"({"code":19001,"data":{},"msg":"param invalid: incoming webhook access token invalid"})";
constexpr const char* kFeishuKeyword = R"({"code":19024,"data":{},"msg":"Key Words Not Found"})";

class WebhookCommand : public ::testing::Test {
protected:
    Json send(const std::string& platform, const std::string& url) {
        const auto result = surface_.call("send_webhook_test", Json{{"platform", platform}, {"webhookUrl", url}});
        if (!result.ok()) {
            ADD_FAILURE() << result.error();
            return Json();
        }
        return *result;
    }

    ProcessState state_;
    EventBus events_;
    Runtime runtime_;
    FixedEnvironment env_;
    std::unique_ptr<http::Client> http_ = http::make_curl_client();
    CommandSurface surface_{state_, events_, runtime_, env_, *http_};

    void SetUp() override { register_webhook_commands(surface_); }
};

TEST(WebhookBody, IsTheExactMessageOfEachPlatform) {
    EXPECT_EQ(webhook_test_body(WebhookPlatform::Wechat),
              R"({"msgtype":"text","text":{"content":"🔗 Koripan 膳策 连接测试成功"}})");
    // Feishu's content is the JSON text of the inner object, carried as a string.
    EXPECT_EQ(webhook_test_body(WebhookPlatform::Feishu),
              R"({"msg_type":"text","content":"{\"text\":\"🔗 Koripan 膳策 连接测试成功\"}"})");
}

TEST_F(WebhookCommand, PostsTheMessageOfEachPlatformAndReportsDelivery) {
    struct Case {
        const char* platform;
        WebhookPlatform kind;
        const char* path;
        MockResponse answer;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"wechat", WebhookPlatform::Wechat, "/cgi-bin/webhook/send?key=k1", MockResponse{200, kWechatDelivered},
         "连接成功，测试消息已发送到企业微信群"},
        {"feishu", WebhookPlatform::Feishu, "/open-apis/bot/v2/hook/t", MockResponse{200, kFeishuDelivered},
         "连接成功，测试消息已发送到飞书群"},
        // Another 2xx without a body counts as delivered too.
        {"feishu", WebhookPlatform::Feishu, "/hook", MockResponse{204, ""}, "连接成功，测试消息已发送到飞书群"},
    };
    for (const Case& c : cases) {
        MockHttpServer server(c.answer);
        EXPECT_EQ(send(c.platform, server.base_url() + c.path), (Json{{"ok", true}, {"message", c.message}}))
            << c.path;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.path;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, c.path);
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].body, webhook_test_body(c.kind));
    }
}

TEST_F(WebhookCommand, AnHttp200WithAnErrorCodeIsARefusalInTheServicesWords) {
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        {"wechat", kWechatWrongKey,
         "企业微信拒绝了测试消息（错误码 93000）：invalid webhook url, hint: [1718003473297472638719588], from ip: "
         "203.0.113.7, more info at https://open.work.weixin.qq.com/devtool/query?e=93000。请检查 Webhook "
         "地址是否完整正确、机器人是否仍在群里"},
        {"feishu", kFeishuWrongToken,
         "飞书拒绝了测试消息（错误码 19001）：param invalid: incoming webhook access token invalid。请检查 Webhook "
         "地址是否完整正确、机器人是否仍在群里"},
        {"feishu", kFeishuKeyword,
         "飞书拒绝了测试消息（错误码 19024）：Key Words Not Found。请检查 Webhook 地址是否完整正确、机器人是否仍在群里"},
    };
    for (const auto& [platform, body, message] : cases) {
        MockHttpServer server(MockResponse{200, body});
        EXPECT_EQ(send(platform, server.base_url() + "/hook"), (Json{{"ok", false}, {"message", message}})) << body;
    }
}

TEST_F(WebhookCommand, LongServiceMessagesAreCutOnACharacterBoundary) {
    const std::string long_message(400, 'x');
    MockHttpServer server(MockResponse{200, Json{{"errcode", 40058}, {"errmsg", "错" + long_message}}.dump()});
    const Json answer = send("wechat", server.base_url() + "/hook");
    EXPECT_EQ(answer["ok"], false);
    const auto message = answer["message"].get<std::string>();
    EXPECT_NE(message.find("：错" + std::string(299, 'x') + "。"), std::string::npos) << message;
    EXPECT_EQ(message.find(std::string(300, 'x')), std::string::npos);
}

TEST_F(WebhookCommand, StatusesOutside2xxFailAndRedirectsAreNotFollowed) {
    MockHttpServer server;
    const std::vector<std::pair<int, std::string>> cases = {
        {301, "企业微信返回 HTTP 301 Moved Permanently"},
        {302, "企业微信返回 HTTP 302 Found"},
        {400, "企业微信返回 HTTP 400 Bad Request：bad body"},
        {404, "企业微信返回 HTTP 404 Not Found"},
        {500, "企业微信返回 HTTP 500 Internal Server Error"},
    };
    for (const auto& [status, message] : cases) {
        server.clear_requests();
        // Every answer points back at this recording server, so a followed
        // redirect would show as a second request.
        server.set_responder([&server, status = status](const testing::RecordedRequest& request) {
            if (request.target == "/followed") return MockResponse{200, kWechatDelivered};
            MockResponse answer{status, status == 400 ? R"({"errmsg":"bad body"})" : "not here", "text/plain"};
            answer.headers = {{"Location", server.base_url() + "/followed"}};
            return answer;
        });
        EXPECT_EQ(send("wechat", server.base_url() + "/hook"), (Json{{"ok", false}, {"message", message}}))
            << status;
        EXPECT_EQ(server.request_count(), 1u) << status;
    }
}

TEST_F(WebhookCommand, RefusedAndUnreachableAddressesFailWithoutSending) {
    MockHttpServer server;
    const std::string bad_address = "Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址";
    for (const std::string url : {std::string(), "ftp://127.0.0.1:" + std::to_string(server.port()) + "/hook",
                                  std::string("file:///etc/passwd"), "127.0.0.1:" + std::to_string(server.port())}) {
        EXPECT_EQ(send("feishu", url), (Json{{"ok", false}, {"message", bad_address}})) << url;
    }
    EXPECT_EQ(server.request_count(), 0u);

    std::string closed;
    {
        MockHttpServer gone;
        closed = gone.base_url() + "/hook";
    }
    EXPECT_EQ(send("wechat", closed),
              (Json{{"ok", false}, {"message", "无法连接到 Webhook 地址，请检查网络和地址是否正确"}}));
}

TEST_F(WebhookCommand, RejectsUnknownPlatformsAndMissingArguments) {
    const auto unknown = surface_.call("send_webhook_test", Json{{"platform", "dingtalk"}, {"webhookUrl", "x"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "不支持的集成平台: dingtalk");
    const auto huge = surface_.call("send_webhook_test",
                                    Json{{"platform", std::string(1024 * 1024, 'p')}, {"webhookUrl", "x"}});
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "不支持的集成平台: " + std::string(100, 'p') + "…");

    const auto missing = surface_.call("send_webhook_test", Json{{"platform", "wechat"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("webhookUrl"), std::string::npos) << missing.error();
}

TEST(WebhookProbe, GivesUpAtTheTimeLimitWhenTheServiceNeverAnswers) {
    MockResponse silent;
    silent.never_answer = true;
    MockHttpServer server(silent);
    const auto client = http::make_curl_client();
    asio::io_context io;
    auto pending = asio::co_spawn(
        io, probe_webhook(*client, server.base_url() + "/hook", WebhookPlatform::Wechat, milliseconds(300)),
        asio::use_future);
    io.run();
    const auto result = pending.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Webhook 服务没有及时回应，请稍后再试");
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace koripan
