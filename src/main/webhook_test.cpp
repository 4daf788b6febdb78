#include "main/webhook_test.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"

namespace koripan {

namespace {

constexpr const char* kTestMessage = "🔗 Koripan 膳策 连接测试成功";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// The webhook's answer is not used; reading it keeps the connection orderly.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

bool is_http_address(std::string_view url) {
    std::string_view rest;
    if (starts_with_ignoring_case(url, "http://")) {
        rest = url.substr(7);
    } else if (starts_with_ignoring_case(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool post_webhook_test(const std::string& url, const std::string& body, std::chrono::milliseconds limit) {
    if (!is_http_address(url)) return false;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return false;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) return false;

    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The address came from the page: only plain HTTP(S), and no hop elsewhere.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    if (curl_easy_perform(curl) != CURLE_OK) return false;
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    return status >= 200 && status <= 299;
}

void register_webhook_commands(CommandSurface& surface) {
    surface.add_async(
        "send_webhook_test", [](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
            auto platform_name = args.string("platform");
            if (!platform_name) co_return std::move(platform_name).take_error();
            auto url = args.string("webhookUrl");
            if (!url) co_return std::move(url).take_error();
            const auto platform = parse_webhook_platform(*platform_name);
            if (!platform) co_return make_error("不支持的集成平台: " + *platform_name);
            // An empty or non-HTTP address is a failed test: nothing is sent.
            if (!is_http_address(*url)) co_return Json(false);
            // The work is built before the co_await: g++ 12 destroys temporaries
            // of a co_await expression twice.
            auto send = [address = std::move(*url), body = webhook_test_body(*platform)] {
                return post_webhook_test(address, body);
            };
            auto pool = context.runtime.blocking_executor();
            const bool delivered = co_await run_blocking(std::move(pool), std::move(send));
            co_return Json(delivered);
        });
}

}  // namespace koripan
