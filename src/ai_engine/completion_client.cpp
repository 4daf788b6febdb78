#include "ai_engine/completion_client.hpp"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <mutex>

#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan::ai_engine {

namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

bool is_success(long status) { return status >= 200 && status <= 299; }

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
    CURL* handle = nullptr;
    std::string body;
};

// Collects the body of a successful answer; any other status stops the
// transfer at once, since its body is never read.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) return 0;
    exchange->body.append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

CompletionOutcome perform(const CompletionCall& call, const CompletionLimits& limits) {
    initialise_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return CompletionFailure{CompletionFailure::Stage::Send, 0, "failed to create the HTTP client"};

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    const auto add_header = [&](const std::string& line) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended != nullptr) {
            headers.release();
            headers.reset(appended);
        }
        return appended != nullptr;
    };
    // No "Expect: 100-continue" round trip before the body.
    if (!add_header("Authorization: Bearer " + call.key) || !add_header("Content-Type: application/json") ||
        !add_header("Expect:")) {
        return CompletionFailure{CompletionFailure::Stage::Send, 0, "failed to build the request headers"};
    }

    Exchange exchange{handle.get(), {}};
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (status != 0 && !is_success(status)) return CompletionFailure{CompletionFailure::Stage::Status, status, {}};
    if (code != CURLE_OK) {
        // With a head received the failure happened while reading the body.
        const auto stage = status != 0 ? CompletionFailure::Stage::Body : CompletionFailure::Stage::Send;
        return CompletionFailure{stage, status, error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)};
    }
    auto parsed = parse_json(exchange.body);
    if (!parsed) {
        return CompletionFailure{CompletionFailure::Stage::Body, status,
                                 "error decoding response body: " + parsed.error()};
    }
    return std::move(*parsed);
}

}  // namespace

Json build_completion_body(std::string_view model_sent, const std::string& system_prompt,
                           const std::vector<ChatMessage>& messages, double temperature,
                           std::int32_t max_tokens) {
    Json sent = Json::array();
    sent.push_back(Json{{"role", "system"}, {"content", system_prompt}});
    for (const ChatMessage& message : messages) {
        sent.push_back(Json{{"role", message.role}, {"content", message.content}});
    }
    Json body = Json::object();
    body["model"] = model_sent;
    body["messages"] = std::move(sent);
    body["temperature"] = temperature;
    body["max_tokens"] = max_tokens;
    body["stream"] = false;
    return body;
}

CompletionOutcome post_chat_completion(const CompletionCall& call, const CompletionLimits& limits) {
    CompletionOutcome outcome = [&]() -> CompletionOutcome {
        try {
            return perform(call, limits);
        } catch (const std::exception& e) {
            return CompletionFailure{CompletionFailure::Stage::Send, 0, e.what()};
        }
    }();
    // The client's words may quote the request (a proxy's or server's echo):
    // the key never reaches an error text.
    if (auto* failure = std::get_if<CompletionFailure>(&outcome)) {
        failure->description = without_secret(std::move(failure->description), call.key);
    }
    return outcome;
}

std::string status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::optional<std::string> answer_text(const Json& response) {
    if (!response.is_object()) return std::nullopt;
    const auto choices = response.find("choices");
    if (choices == response.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = choices->front();
    if (!first.is_object()) return std::nullopt;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

std::int64_t total_tokens(const Json& response) {
    if (!response.is_object()) return 0;
    const auto usage = response.find("usage");
    if (usage == response.end() || !usage->is_object()) return 0;
    const auto total = usage->find("total_tokens");
    if (total == usage->end()) return 0;
    if (total->is_number_unsigned()) {
        const auto value = total->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (total->is_number_integer()) return total->get<std::int64_t>();
    return 0;
}

std::string stream_error_text(const CompletionFailure& failure) {
    if (failure.stage == CompletionFailure::Stage::Status) return "API error " + status_text(failure.status);
    return failure.description;
}

std::string chat_error_text(const CompletionFailure& failure) {
    switch (failure.stage) {
        case CompletionFailure::Stage::Send: return "API err: " + failure.description;
        case CompletionFailure::Stage::Status: return "err(" + status_text(failure.status) + ")";
        case CompletionFailure::Stage::Body: return "parse: " + failure.description;
    }
    return failure.description;
}

}  // namespace koripan::ai_engine
