#include "common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <future>
#include <limits>
#include <thread>
#include <unordered_map>

namespace koripan::http {

namespace {

// The no-proxy list curl is given: the user's own (no_proxy / NO_PROXY) plus
// the loopback addresses, which a proxy could never reach on this machine.
const std::string& no_proxy_list() {
    static const std::string list = [] {
        std::string hosts = "127.0.0.1,localhost,::1";
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                hosts = std::string(value) == "*" ? "*" : std::string(value) + "," + hosts;
                break;
            }
        }
        return hosts;
    }();
    return list;
}

using Clock = std::chrono::steady_clock;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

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

// Retry-After holds either a number of seconds or an HTTP date.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 9) return std::chrono::seconds(999'999'999);
        return std::chrono::seconds(std::stol(std::string(value)));
    }
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return std::chrono::seconds(std::max<std::time_t>(0, when - std::time(nullptr)));
}

// Why the worker itself ended a transfer, when it did.
enum class Stop { None, Aborted, Refused, TooLarge, ErrorBodyFull, Idle };

struct Transfer {
    Request request;
    DataHandler on_data;
    std::shared_ptr<AbortSignal> abort;
    DoneHandler done;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Stop stop = Stop::None;
    std::string body;
    std::size_t success_bytes = 0;
    std::optional<std::chrono::seconds> retry_after;
    Clock::time_point last_byte = Clock::now();

    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
    }

    long status() const {
        long code = 0;
        if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->last_byte = Clock::now();
    const std::string_view line(data, length);
    // A new response head (after "100 Continue", say) replaces the previous one.
    if (starts_with_ignoring_case(line, "HTTP/")) {
        transfer->retry_after.reset();
    } else if (starts_with_ignoring_case(line, "retry-after:")) {
        transfer->retry_after = parse_retry_after(line.substr(12));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view piece(data, length);
    transfer->last_byte = Clock::now();
    const Request& request = transfer->request;

    if (!is_success(transfer->status())) {
        const std::size_t room = request.max_error_body - std::min(request.max_error_body, transfer->body.size());
        transfer->body.append(piece.substr(0, room));
        if (length <= room) return length;
        // Enough of an error body has been read; the rest is not wanted.
        transfer->stop = Stop::ErrorBodyFull;
        return 0;
    }

    transfer->success_bytes += length;
    if (transfer->success_bytes > request.max_body) {
        transfer->stop = Stop::TooLarge;
        return 0;
    }
    if (!transfer->on_data) {
        transfer->body.append(piece);
        return length;
    }
    bool go_on = false;
    try {
        go_on = transfer->on_data(piece);
    } catch (...) {
        go_on = false;
    }
    if (go_on) return length;
    transfer->stop = Stop::Refused;
    return 0;
}

Failure::Kind kind_of(CURLcode code, bool connected) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return Failure::Kind::BadAddress;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return connected ? Failure::Kind::Timeout : Failure::Kind::Connect;
        default: return Failure::Kind::Transfer;
    }
}

// Wakes the worker from any thread, also from an AbortSignal that outlives the
// client (then it does nothing).
struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;

    void wake() {
        std::lock_guard<std::mutex> guard(mutex);
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
};

class CurlClient final : public Client {
public:
    CurlClient() : multi_(curl_multi_init()), waker_(std::make_shared<Waker>()) {
        if (multi_ == nullptr) throw std::runtime_error("failed to create the HTTP client");
        waker_->multi = multi_;
        worker_ = std::thread([this] { run(); });
    }

    ~CurlClient() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        waker_->wake();
        worker_.join();
        {
            std::lock_guard<std::mutex> guard(waker_->mutex);
            waker_->multi = nullptr;
        }
        curl_multi_cleanup(multi_);
    }

    void start(Request request, DataHandler on_data, std::shared_ptr<AbortSignal> abort, DoneHandler done) override {
        auto transfer = std::make_unique<Transfer>();
        transfer->request = std::move(request);
        transfer->on_data = std::move(on_data);
        transfer->abort = std::move(abort);
        transfer->done = std::move(done);
        if (transfer->abort) {
            transfer->abort->on_abort([waker = std::weak_ptr<Waker>(waker_)] {
                if (const auto alive = waker.lock()) alive->wake();
            });
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pending_.push_back(std::move(transfer));
        }
        waker_->wake();
    }

private:
    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            bool stopping = false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                incoming.swap(pending_);
                stopping = stopping_;
            }
            for (auto& transfer : incoming) begin(std::move(transfer));
            if (stopping) break;
            end_stopped_transfers();
            int running = 0;
            curl_multi_perform(multi_, &running);
            collect_finished();
            curl_multi_poll(multi_, nullptr, 0, next_wait_ms(), nullptr);
        }
        while (!active_.empty()) {
            Transfer* transfer = active_.begin()->second.get();
            transfer->stop = Stop::Aborted;
            finish(transfer, Failure{Failure::Kind::Aborted, "the HTTP client was closed", transfer->status(),
                                     transfer->success_bytes > 0});
        }
    }

    void begin(std::unique_ptr<Transfer> transfer) {
        const auto refuse = [&](Failure failure) {
            DoneHandler done = std::move(transfer->done);
            transfer.reset();
            deliver(done, std::move(failure));
        };
        if (!is_http_address(transfer->request.url)) {
            return refuse({Failure::Kind::BadAddress, "not an http:// or https:// address"});
        }
        if (transfer->abort && transfer->abort->aborted()) {
            return refuse({Failure::Kind::Aborted, "the request was stopped"});
        }
        transfer->easy = curl_easy_init();
        if (transfer->easy == nullptr) return refuse({Failure::Kind::Transfer, "failed to create the HTTP client"});

        bool has_expect = false;
        for (const std::string& line : transfer->request.headers) {
            has_expect = has_expect || starts_with_ignoring_case(line, "expect:");
            curl_slist* appended = curl_slist_append(transfer->headers, line.c_str());
            if (appended == nullptr) return refuse({Failure::Kind::Transfer, "failed to build the request headers"});
            transfer->headers = appended;
        }
        // No "Expect: 100-continue" round trip before a large body.
        if (!has_expect) {
            curl_slist* appended = curl_slist_append(transfer->headers, "Expect:");
            if (appended == nullptr) return refuse({Failure::Kind::Transfer, "failed to build the request headers"});
            transfer->headers = appended;
        }

        const Request& request = transfer->request;
        CURL* easy = transfer->easy;
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // Addresses may come from the page: plain HTTP(S) only, and no hop elsewhere.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        if (request.method == Request::Method::Get) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

        transfer->last_byte = Clock::now();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            return refuse({Failure::Kind::Transfer, "failed to start the request"});
        }
        active_.emplace(easy, std::move(transfer));
    }

    // Transfers stopped from outside (abort) or by their idle limit.
    void end_stopped_transfers() {
        const auto now = Clock::now();
        std::vector<Transfer*> ended;
        for (const auto& [easy, transfer] : active_) {
            if (transfer->abort && transfer->abort->aborted()) {
                transfer->stop = Stop::Aborted;
                ended.push_back(transfer.get());
            } else if (transfer->request.idle_timeout.count() > 0 &&
                       now - transfer->last_byte >= transfer->request.idle_timeout) {
                transfer->stop = Stop::Idle;
                ended.push_back(transfer.get());
            }
        }
        for (Transfer* transfer : ended) finish(transfer, outcome_of(*transfer, CURLE_OK));
    }

    void collect_finished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = active_.find(message->easy_handle);
            if (found == active_.end()) continue;
            Transfer* transfer = found->second.get();
            finish(transfer, outcome_of(*transfer, message->data.result));
        }
    }

    Outcome outcome_of(const Transfer& transfer, CURLcode code) const {
        const long status = transfer.status();
        const bool received_body = transfer.success_bytes > 0;
        const auto failure = [&](Failure::Kind kind, std::string description) -> Outcome {
            return Failure{kind, std::move(description), status, received_body};
        };
        switch (transfer.stop) {
            case Stop::Aborted: return failure(Failure::Kind::Aborted, "the request was stopped");
            case Stop::Refused: return failure(Failure::Kind::Aborted, "the receiver stopped the answer");
            case Stop::TooLarge:
                return failure(
                    Failure::Kind::TooLarge,
                    "回答超过 " + std::to_string(transfer.request.max_body / (1024 * 1024)) + " MB，已停止接收");
            case Stop::Idle:
                return failure(Failure::Kind::Idle,
                               "no data received for " + std::to_string(transfer.request.idle_timeout.count()) + " ms");
            case Stop::ErrorBodyFull: return Response{status, transfer.body, transfer.retry_after};
            case Stop::None: break;
        }
        if (code == CURLE_OK && status != 0) {
            return Response{status, is_success(status) && transfer.on_data ? std::string() : transfer.body,
                            transfer.retry_after};
        }
        if (code == CURLE_OK) return failure(Failure::Kind::Transfer, "no HTTP answer");
        long connect_us = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
        const std::string text = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(code);
        return failure(kind_of(code, connect_us > 0 || status != 0), text);
    }

    void finish(Transfer* transfer, Outcome outcome) {
        curl_multi_remove_handle(multi_, transfer->easy);
        DoneHandler done = std::move(transfer->done);
        active_.erase(transfer->easy);
        deliver(done, std::move(outcome));
    }

    static void deliver(DoneHandler& done, Outcome outcome) {
        if (!done) return;
        try {
            done(std::move(outcome));
        } catch (...) {
            // A handler must not take the worker down with it.
        }
    }

    int next_wait_ms() const {
        // Without transfers only a new request or the destructor wakes us.
        if (active_.empty()) return std::numeric_limits<int>::max();
        auto wait = std::chrono::milliseconds(1000);
        const auto now = Clock::now();
        for (const auto& [easy, transfer] : active_) {
            const auto idle = transfer->request.idle_timeout;
            if (idle.count() <= 0) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->last_byte + idle - now);
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        return static_cast<int>(wait.count());
    }

    CURLM* multi_;
    std::shared_ptr<Waker> waker_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Transfer>> pending_;
    // Touched only by the worker thread.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::thread worker_;
};

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void AbortSignal::abort() {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (aborted_.exchange(true)) return;
        wake = wake_;
    }
    if (wake) wake();
}

void AbortSignal::on_abort(std::function<void()> wake) {
    bool already = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        wake_ = wake;
        already = aborted_.load();
    }
    if (already && wake) wake();
}

std::unique_ptr<Client> make_curl_client() {
    initialise_curl_once();
    return std::make_unique<CurlClient>();
}

asio::awaitable<Outcome> post(Client& client, Request request, DataHandler on_data,
                              std::shared_ptr<AbortSignal> abort) {
    auto home = co_await asio::this_coro::executor;
    // A named initiation that captures by reference: the coroutine frame keeps
    // the arguments alive until the transfer has started.
    auto initiation = [&client, &request, &on_data, &abort, home](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        client.start(std::move(request), std::move(on_data), std::move(abort), [home, resume](Outcome outcome) {
            asio::post(home,
                       [resume, outcome = std::move(outcome)]() mutable { std::move (*resume)(std::move(outcome)); });
        });
    };
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(std::move(initiation),
                                                                                                  asio::use_awaitable);
    co_return outcome;
}

Outcome post_blocking(Client& client, Request request, DataHandler on_data, std::shared_ptr<AbortSignal> abort) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    client.start(std::move(request), std::move(on_data), std::move(abort),
                 [&promise](Outcome outcome) { promise.set_value(std::move(outcome)); });
    return future.get();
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

std::string status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace koripan::http
