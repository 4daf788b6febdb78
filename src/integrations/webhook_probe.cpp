#include "integrations/webhook_probe.hpp"

#include "common/json_parse.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "ipc/command_surface.hpp"

namespace koripan {

namespace {

constexpr const char* kTestMessage = "🔗 Koripan 膳策 连接测试成功";
// The longest service message shown; longer ones are cut.
constexpr std::size_t kServiceMessageLimit = 300;

const char* service_name(WebhookPlatform platform) {
    return platform == WebhookPlatform::Wechat ? "企业微信" : "飞书";
}

// The service's own words in an answer body: `errmsg` (WeChat Work), `msg`
// (Feishu) or a generic `message`, cut to a readable length.
std::string service_message(const Json& answer) {
    if (!answer.is_object()) return {};
    for (const char* key : {"errmsg", "msg", "StatusMessage", "message"}) {
        const auto found = answer.find(key);
        if (found != answer.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            const std::string text = to_valid_utf8(found->get_ref<const std::string&>());
            return std::string(utf8_prefix(text, kServiceMessageLimit));
        }
    }
    return {};
}

// `errcode` or `code` when the body carries a non-zero number there.
std::optional<long long> refusal_code(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    for (const char* key : {"errcode", "code"}) {
        const auto found = answer.find(key);
        if (found == answer.end() || !found->is_number_integer()) continue;
        const auto code = found->get<long long>();
        if (code != 0) return code;
    }
    return std::nullopt;
}

Json parse_or_null(const std::string& body) {
    auto parsed = parse_json(body);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

std::string with_service_message(std::string text, const std::string& message) {
    if (!message.empty()) text += "：" + message;
    return text;
}

WebhookProbeResult failure_result(const http::Failure& failure) {
    using Kind = http::Failure::Kind;
    switch (failure.kind) {
        case Kind::BadAddress: return {false, "Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址"};
        case Kind::Connect: return {false, "无法连接到 Webhook 地址，请检查网络和地址是否正确"};
        case Kind::Timeout:
        case Kind::Idle: return {false, "Webhook 服务没有及时回应，请稍后再试"};
        case Kind::Aborted:
        case Kind::TooLarge:
        case Kind::Transfer: break;
    }
    return {false, "发送测试消息时连接中断，请稍后再试"};
}

}  // namespace

std::optional<WebhookPlatform> parse_webhook_platform(std::string_view name) {
    if (name == "wechat") return WebhookPlatform::Wechat;
    if (name == "feishu") return WebhookPlatform::Feishu;
    return std::nullopt;
}

std::string webhook_test_body(WebhookPlatform platform) {
    Json body = Json::object();
    if (platform == WebhookPlatform::Wechat) {
        body["msgtype"] = "text";
        body["text"] = Json{{"content", kTestMessage}};
    } else {
        // Feishu takes the message content as a JSON text inside a string.
        body["msg_type"] = "text";
        body["content"] = Json{{"text", kTestMessage}}.dump();
    }
    return body.dump();
}

WebhookProbeResult webhook_probe_result(WebhookPlatform platform, const http::Outcome& outcome) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) return failure_result(*failure);
    const auto& response = std::get<http::Response>(outcome);
    const Json answer = parse_or_null(response.body);
    const std::string message = service_message(answer);
    const std::string service = service_name(platform);
    if (response.status < 200 || response.status > 299) {
        return {false, with_service_message(service + "返回 HTTP " + http::status_text(response.status), message)};
    }
    if (const auto code = refusal_code(answer)) {
        return {false, with_service_message(service + "拒绝了测试消息（错误码 " + std::to_string(*code) + "）",
                                            message) +
                           "。请检查 Webhook 地址是否完整正确、机器人是否仍在群里"};
    }
    return {true, "连接成功，测试消息已发送到" + service + "群"};
}

asio::awaitable<WebhookProbeResult> probe_webhook(http::Client& client, std::string url, WebhookPlatform platform,
                                                  std::chrono::milliseconds limit) {
    http::Request request;
    request.url = std::move(url);
    request.headers = {"Content-Type: application/json"};
    request.body = webhook_test_body(platform);
    request.connect_timeout = limit;
    request.total_timeout = limit;
    const http::Outcome outcome = co_await http::post(client, std::move(request));
    co_return webhook_probe_result(platform, outcome);
}

void register_webhook_commands(CommandSurface& surface) {
    surface.add_async(
        "send_webhook_test", [](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
            auto platform_name = args.string("platform");
            if (!platform_name) co_return std::move(platform_name).take_error();
            auto url = args.string("webhookUrl");
            if (!url) co_return std::move(url).take_error();
            const auto platform = parse_webhook_platform(*platform_name);
            if (!platform) co_return make_error("不支持的集成平台: " + *platform_name, ErrorCode::kInvalidArgument);
            // An empty or non-HTTP address is refused by the client: nothing is sent.
            const WebhookProbeResult result = co_await probe_webhook(context.http, std::move(*url), *platform);
            co_return Json{{"ok", result.ok}, {"message", result.message}};
        });
}

}  // namespace koripan
