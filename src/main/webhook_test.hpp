// The connection test of the two webhook integrations (WeChat Work group robot,
// Feishu bot). The message is sent from the back end so that the window's
// content policy never has to admit the configured webhook hosts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace koripan {

class CommandSurface;

enum class WebhookPlatform { Wechat, Feishu };

// "wechat" or "feishu"; anything else is not a platform.
std::optional<WebhookPlatform> parse_webhook_platform(std::string_view name);

// The compact JSON body of the test message for one platform.
std::string webhook_test_body(WebhookPlatform platform);

// Only http:// and https:// addresses (scheme in any letter case) with a host.
bool is_http_address(std::string_view url);

inline constexpr std::chrono::milliseconds kWebhookTestLimit{10'000};

// Blocking POST of `body` as application/json. True exactly for a 2xx status;
// false for any other status, a refused address, a send failure or the time
// limit. Redirects are not followed. Never throws.
bool post_webhook_test(const std::string& url, const std::string& body,
                       std::chrono::milliseconds limit = kWebhookTestLimit);

// `send_webhook_test` (async): `platform`, `webhookUrl` → true or false.
void register_webhook_commands(CommandSurface& surface);

}  // namespace koripan
