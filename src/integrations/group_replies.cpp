#include "integrations/group_replies.hpp"

#include <optional>

#include "common/json.hpp"
#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan {

namespace {

// The longest service message shown; longer ones are cut.
constexpr std::size_t kServiceMessageLimit = 300;

// The service's own words: `errmsg` (WeChat Work, DingTalk) or `msg` (Feishu).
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

std::optional<long long> refusal_code(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    for (const char* key : {"errcode", "code"}) {
        const auto found = answer.find(key);
        if (found == answer.end() || !found->is_number_integer()) continue;
        if (const auto code = found->get<long long>(); code != 0) return code;
    }
    return std::nullopt;
}

struct Guidance {
    long long code;
    const char* advice;
    bool rate_limited = false;
};

const std::vector<Guidance>& guidance_of(GroupPlatform platform) {
    static const std::vector<Guidance> wecom = {
        {93000, "Webhook 地址或 key 不对：请在企业微信群 → 群机器人里重新复制完整的 Webhook 地址"},
        {45009, "发送太频繁：每个机器人每分钟最多 20 条消息，请稍后再发", true},
        {40058, "内容过长：请删减内容后再发"},
    };
    static const std::vector<Guidance> feishu = {
        {19021, "签名或时间不对：请核对签名校验的密钥，并确认电脑的时间准确"},
        {19022, "IP 不在白名单：请在飞书机器人的安全设置里加入本机的公网 IP，或取消 IP 白名单"},
        {19024, "缺少关键词：消息里没有机器人安全设置要求的关键词，请在标题里加上它"},
        {11232, "发送太频繁：请稍后再发", true},
    };
    static const std::vector<Guidance> dingtalk = {
        {310000, "签名或关键词不对：请核对加签密钥，或在标题里加上机器人安全设置要求的关键词"},
        {130101, "发送太频繁：每个机器人每分钟最多 20 条消息，请稍后再发", true},
    };
    switch (platform) {
        case GroupPlatform::Wecom: return wecom;
        case GroupPlatform::Feishu: return feishu;
        case GroupPlatform::Dingtalk: return dingtalk;
    }
    return wecom;
}

std::string with_service_message(std::string text, const std::string& message) {
    if (!message.empty()) text += "：" + message;
    return text;
}

GroupReply failure_reply(const http::Failure& failure) {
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
    return {false, "发送时连接中断，请稍后再试"};
}

}  // namespace

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

GroupReply read_group_reply(GroupPlatform platform, const http::Outcome& outcome,
                            const std::vector<std::string>& secrets) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) return failure_reply(*failure);
    const auto& response = std::get<http::Response>(outcome);
    auto parsed = parse_json(response.body);
    const Json answer = parsed ? std::move(*parsed) : Json(nullptr);
    const std::string message = mask_secrets(service_message(answer), secrets);
    const std::string service(group_service_name(platform));
    if (response.status < 200 || response.status > 299) {
        return {false, with_service_message(service + "返回 HTTP " + http::status_text(response.status), message)};
    }
    const auto code = refusal_code(answer);
    if (!code) return {true, ""};
    GroupReply reply{false,
                     with_service_message(service + "拒绝了消息（错误码 " + std::to_string(*code) + "）", message)};
    std::string advice = "请检查 Webhook 地址是否完整正确、机器人是否仍在群里";
    for (const auto& known : guidance_of(platform)) {
        if (known.code != *code) continue;
        advice = known.advice;
        reply.rate_limited = known.rate_limited;
    }
    reply.message += "。" + advice;
    return reply;
}

}  // namespace koripan
