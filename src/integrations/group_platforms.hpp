// The three kinds of work-group robot the owner can send answers to (WeChat
// Work group robot, Feishu custom bot, DingTalk custom robot) and what each
// one's documentation asks of a message: its body, its size limit, its
// signature and its sending rate. Plain functions over data; any thread.
//
// Read on 2026-12-17:
// - WeChat Work group robot (developer.work.weixin.qq.com/document/path/91770):
//   `markdown_v2` content at most 4,096 bytes (UTF-8), 20 messages a minute
//   per robot; errcode 93000 wrong address/key, 45009 too frequent, 40058 too long.
// - Feishu custom bot (open.feishu.cn, 自定义机器人使用指南): request body at
//   most 20 KB; 100 messages a minute and 5 a second per bot; signature
//   `timestamp` (seconds) and `sign` = Base64(HMAC-SHA256 keyed with
//   timestamp + "\n" + secret over an empty message) in the body; card JSON 2.0
//   (`schema` "2.0", `header.title`, `body.elements` with a `markdown` element).
//   code 19021 signature/time, 19022 IP not allowed, 19024 keyword missing,
//   11232 rate limited.
// - DingTalk custom robot (open.dingtalk.com, 自定义机器人发送群消息): `markdown`
//   with `title` and `text`; 20 messages a minute (over it the robot is muted
//   for 10 minutes); signature `timestamp` (milliseconds) and `sign` =
//   URL-encoded Base64(HMAC-SHA256 keyed with the secret over
//   timestamp + "\n" + secret) in the query; errcode 310000 signature or keyword.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan {

enum class GroupPlatform { Wecom, Feishu, Dingtalk };

// "wecom", "feishu" or "dingtalk"; anything else is no platform.
std::optional<GroupPlatform> parse_group_platform(std::string_view name);
std::string_view group_platform_name(GroupPlatform platform);
// The service's name for the owner: "企业微信", "飞书", "钉钉".
std::string_view group_service_name(GroupPlatform platform);

// One rate limit: at most `messages` in any `window`.
struct SendRate {
    std::size_t messages;
    std::chrono::milliseconds window;
};
std::vector<SendRate> group_send_rates(GroupPlatform platform);

// One message of an answer: its (numbered) title and its Markdown.
struct GroupPart {
    std::string title;
    std::string markdown;
};

// Splits an answer into the messages the platform accepts: on paragraph
// boundaries, a table on row boundaries (its header repeated), a code block
// on line boundaries (its fences repeated); a single line longer than a
// whole message is cut between characters. With more than one part each
// title ends in "（1/3）" and so on.
std::vector<GroupPart> group_message_parts(GroupPlatform platform, std::string_view title, std::string_view markdown);

// The signature of a signed request at `now`; empty without a secret.
struct GroupSignature {
    std::string timestamp;
    std::string sign;  // Base64, not URL-encoded
};
GroupSignature feishu_signature(std::chrono::system_clock::time_point now, std::string_view secret);
GroupSignature dingtalk_signature(std::chrono::system_clock::time_point now, std::string_view secret);
GroupSignature group_signature(GroupPlatform platform, std::chrono::system_clock::time_point now,
                               std::string_view secret);

// The compact JSON body of one part (Feishu's carries the signature when given).
std::string group_part_body(GroupPlatform platform, const GroupPart& part,
                            const std::optional<GroupSignature>& signature = std::nullopt);
// The body of the connection test: "🔗 Koripan 膳策 连接测试成功" as plain text.
std::string group_test_body(GroupPlatform platform, const std::optional<GroupSignature>& signature = std::nullopt);

// The address a request goes to: DingTalk's signature rides in the query.
std::string group_request_url(GroupPlatform platform, const std::string& webhook_url,
                              const std::optional<GroupSignature>& signature);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~
std::string url_encode(std::string_view text);

}  // namespace koripan
