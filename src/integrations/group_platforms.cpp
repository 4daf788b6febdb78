#include "integrations/group_platforms.hpp"

#include <sodium.h>

#include <array>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "integrations/markdown_split.hpp"

namespace koripan {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTestMessage = "🔗 Koripan 膳策 连接测试成功";
constexpr const char* kDefaultTitle = "Koripan 膳策";
constexpr std::size_t kMaxTitleCharacters = 50;
// WeChat Work counts the bytes of the markdown content.
constexpr std::size_t kWecomContentLimit = 4096;
// Feishu counts the whole request body ("20 KB"); DingTalk names no figure
// we could confirm, so it gets the same conservative body size.
constexpr std::size_t kBodyLimit = 20'000;
// The widest numbering the budget makes room for.
constexpr std::string_view kWidestNumbering = "（999/999）";
// Stand-ins as long as a real signature, for measuring the envelope.
const GroupSignature kWidestSignature{"1765958400000", std::string(44, 'A')};

std::size_t byte_cost(std::string_view text) { return text.size(); }

// What a text adds to a JSON body: its characters once escaped.
std::size_t json_cost(std::string_view text) { return Json(std::string(text)).dump().size() - 2; }

std::string numbered(std::string_view title, std::size_t index, std::size_t count) {
    return std::string(title) + "（" + std::to_string(index) + "/" + std::to_string(count) + "）";
}

// WeChat Work and DingTalk show no title above the text, so it leads the text.
bool title_in_text(GroupPlatform platform) { return platform != GroupPlatform::Feishu; }

std::string sent_text(GroupPlatform platform, const GroupPart& part) {
    if (!title_in_text(platform)) return part.markdown;
    return "### " + part.title + "\n\n" + part.markdown;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string hmac_sha256_base64(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state state;
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> digest{};
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, digest.data());
    sodium_memzero(&state, sizeof state);
    return base64(digest.data(), digest.size());
}

template <class Unit>
std::string epoch_count(std::chrono::system_clock::time_point now) {
    return std::to_string(std::chrono::duration_cast<Unit>(now.time_since_epoch()).count());
}

}  // namespace

std::optional<GroupPlatform> parse_group_platform(std::string_view name) {
    if (name == "wecom") return GroupPlatform::Wecom;
    if (name == "feishu") return GroupPlatform::Feishu;
    if (name == "dingtalk") return GroupPlatform::Dingtalk;
    return std::nullopt;
}

std::string_view group_platform_name(GroupPlatform platform) {
    switch (platform) {
        case GroupPlatform::Wecom: return "wecom";
        case GroupPlatform::Feishu: return "feishu";
        case GroupPlatform::Dingtalk: return "dingtalk";
    }
    return "wecom";
}

std::string_view group_service_name(GroupPlatform platform) {
    switch (platform) {
        case GroupPlatform::Wecom: return "企业微信";
        case GroupPlatform::Feishu: return "飞书";
        case GroupPlatform::Dingtalk: return "钉钉";
    }
    return "企业微信";
}

std::vector<SendRate> group_send_rates(GroupPlatform platform) {
    if (platform == GroupPlatform::Feishu) return {{5, 1s}, {100, 60s}};
    return {{20, 60s}};
}

std::vector<GroupPart> group_message_parts(GroupPlatform platform, std::string_view title, std::string_view markdown) {
    std::string base_title(utf8_prefix(trim_unicode_space(title), kMaxTitleCharacters));
    if (base_title.empty()) base_title = kDefaultTitle;
    const GroupPart widest{base_title + std::string(kWidestNumbering), ""};
    std::size_t budget = 0;
    TextCost cost = json_cost;
    if (platform == GroupPlatform::Wecom) {
        cost = byte_cost;
        budget = kWecomContentLimit - sent_text(platform, widest).size();
    } else {
        budget = kBodyLimit - group_part_body(platform, widest, kWidestSignature).size();
    }
    const auto pieces = split_markdown(markdown, budget, cost);
    std::vector<GroupPart> parts;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        parts.push_back({pieces.size() == 1 ? base_title : numbered(base_title, i + 1, pieces.size()), pieces[i]});
    }
    return parts;
}

GroupSignature feishu_signature(std::chrono::system_clock::time_point now, std::string_view secret) {
    GroupSignature signature{epoch_count<std::chrono::seconds>(now), {}};
    signature.sign = hmac_sha256_base64(signature.timestamp + "\n" + std::string(secret), "");
    return signature;
}

GroupSignature dingtalk_signature(std::chrono::system_clock::time_point now, std::string_view secret) {
    GroupSignature signature{epoch_count<std::chrono::milliseconds>(now), {}};
    signature.sign = hmac_sha256_base64(secret, signature.timestamp + "\n" + std::string(secret));
    return signature;
}

GroupSignature group_signature(GroupPlatform platform, std::chrono::system_clock::time_point now,
                               std::string_view secret) {
    if (platform == GroupPlatform::Dingtalk) return dingtalk_signature(now, secret);
    return feishu_signature(now, secret);
}

namespace {

Json signed_body(const std::optional<GroupSignature>& signature) {
    Json body = Json::object();
    if (signature) {
        body["timestamp"] = signature->timestamp;
        body["sign"] = signature->sign;
    }
    return body;
}

}  // namespace

std::string group_part_body(GroupPlatform platform, const GroupPart& part,
                            const std::optional<GroupSignature>& signature) {
    if (platform == GroupPlatform::Wecom) {
        return Json{{"msgtype", "markdown_v2"}, {"markdown_v2", {{"content", sent_text(platform, part)}}}}.dump();
    }
    if (platform == GroupPlatform::Dingtalk) {
        return Json{{"msgtype", "markdown"}, {"markdown", {{"title", part.title}, {"text", sent_text(platform, part)}}}}
            .dump();
    }
    Json body = signed_body(signature);
    body["msg_type"] = "interactive";
    body["card"] = Json{
        {"schema", "2.0"},
        {"header", {{"title", {{"tag", "plain_text"}, {"content", part.title}}}, {"template", "blue"}}},
        {"body", {{"elements", Json::array({Json{{"tag", "markdown"}, {"content", part.markdown}}})}}},
    };
    return body.dump();
}

std::string group_test_body(GroupPlatform platform, const std::optional<GroupSignature>& signature) {
    if (platform == GroupPlatform::Feishu) {
        // Feishu takes the text message's content as a JSON text inside a string.
        Json body = signed_body(signature);
        body["msg_type"] = "text";
        body["content"] = Json{{"text", kTestMessage}}.dump();
        return body.dump();
    }
    return Json{{"msgtype", "text"}, {"text", {{"content", kTestMessage}}}}.dump();
}

std::string group_request_url(GroupPlatform platform, const std::string& webhook_url,
                              const std::optional<GroupSignature>& signature) {
    if (platform != GroupPlatform::Dingtalk || !signature) return webhook_url;
    const char joiner = webhook_url.find('?') == std::string::npos ? '?' : '&';
    return webhook_url + joiner + "timestamp=" + signature->timestamp + "&sign=" + url_encode(signature->sign);
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += {'%', kHex[c >> 4], kHex[c & 0xF]};
        }
    }
    return encoded;
}

}  // namespace koripan
