// The connection test of the two webhook integrations (WeChat Work group robot,
// Feishu bot): one test message, and what the service's answer means. The
// message is sent from the back end so that the window's content policy never
// has to admit the configured webhook hosts.
//
// Thread-safety: plain functions; `probe_webhook` resumes on its caller's executor.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/asio.hpp"
#include "common/http_client.hpp"

namespace koripan {

class CommandSurface;

enum class WebhookPlatform { Wechat, Feishu };

// "wechat" or "feishu"; anything else is not a platform.
std::optional<WebhookPlatform> parse_webhook_platform(std::string_view name);

// The compact JSON body of the test message for one platform.
std::string webhook_test_body(WebhookPlatform platform);

struct WebhookProbeResult {
    bool ok = false;
    std::string message;  // Chinese, for the owner: success, or what went wrong
};

// Both services answer HTTP 200 also when they refuse a message (a wrong robot
// key, say) and put the refusal in the body: `errcode` (WeChat Work) or `code`
// (Feishu) other than 0, with `errmsg` / `msg`. Only a 2xx answer without such
// a code is a delivered message.
WebhookProbeResult webhook_probe_result(WebhookPlatform platform, const http::Outcome& outcome);

inline constexpr std::chrono::milliseconds kWebhookProbeLimit{10'000};

// POSTs the test message to `url` (http(s) only, redirects not followed) and
// reads the answer. Never throws.
asio::awaitable<WebhookProbeResult> probe_webhook(http::Client& client, std::string url, WebhookPlatform platform,
                                                  std::chrono::milliseconds limit = kWebhookProbeLimit);

// `send_webhook_test` (async): `platform`, `webhookUrl` → {ok, message}.
void register_webhook_commands(CommandSurface& surface);

}  // namespace koripan
