#include "common/http_client.hpp"

namespace koripan::http {

void AbortSignal::abort() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (aborted_.exchange(true)) return;
        wake = wake_;
    }
    if (wake) wake();
}

void AbortSignal::on_abort(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!aborted_) {
            wake_ = std::move(wake);
            return;
        }
    }
    if (wake) wake();
}

}  // namespace koripan::http

// Interim client until the shared multi-handle client lands: one thread per
// transfer, running a libcurl easy handle.
#include <curl/curl.h>

#include <list>
#include <thread>

namespace koripan::http {

namespace {

struct Transfer {
    Request request;
    DataHandler on_data;
    std::shared_ptr<AbortSignal> abort;
    long status = 0;
    std::string error_body;
    std::optional<std::chrono::seconds> retry_after;
    bool received_body = false;
    bool stopped_by_handler = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view kName = "retry-after:";
    if (line.size() > kName.size()) {
        std::string lower(line.substr(0, kName.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kName) {
            try {
                transfer->retry_after = std::chrono::seconds(std::stol(std::string(line.substr(kName.size()))));
            } catch (...) {
            }
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!is_success(transfer->status)) {
        const std::size_t room = transfer->request.max_error_body - std::min(transfer->request.max_error_body,
                                                                              transfer->error_body.size());
        transfer->error_body.append(data, std::min(room, length));
        return length;
    }
    transfer->received_body = true;
    if (transfer->on_data && !transfer->on_data(std::string_view(data, length))) {
        transfer->stopped_by_handler = true;
        return 0;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->abort && transfer->abort->aborted() ? 1 : 0;
}

Outcome perform(Transfer& transfer) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!is_http_address(transfer.request.url)) return Failure{Failure::Kind::BadAddress, "not an http(s) address"};
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return Failure{Failure::Kind::Transfer, "failed to create the HTTP client"};
    curl_slist* headers = nullptr;
    for (const auto& line : transfer.request.headers) headers = curl_slist_append(headers, line.c_str());
    headers = curl_slist_append(headers, "Expect:");
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, transfer.request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request.body.size()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.request.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.request.total_timeout.count()));
    if (transfer.request.idle_timeout.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<long>(1, transfer.request.idle_timeout.count() / 1000)));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        return on_body(data, size, count, t);
    });
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    // The status must be known before the first body byte is handed on.
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            const auto space = line.find(' ');
            if (space != std::string_view::npos) t->status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
        }
        return on_header(data, size, count, user);
    });
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    const std::string description = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (code == CURLE_OK) return Response{status, is_success(status) ? std::string() : transfer.error_body, transfer.retry_after};
    if (transfer.stopped_by_handler || code == CURLE_ABORTED_BY_CALLBACK) {
        return Failure{Failure::Kind::Aborted, "transfer aborted", status, transfer.received_body};
    }
    if (!is_success(status) && status != 0) return Response{status, transfer.error_body, transfer.retry_after};
    Failure::Kind kind = Failure::Kind::Transfer;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        kind = transfer.request.idle_timeout.count() > 0 && status != 0 ? Failure::Kind::Idle : Failure::Kind::Timeout;
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR) {
        kind = Failure::Kind::Connect;
    }
    return Failure{kind, description, status, transfer.received_body};
}

class ThreadClient : public Client {
public:
    ~ThreadClient() override {
        std::list<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (auto& signal : signals_) signal->abort();
            threads.swap(threads_);
        }
        for (auto& thread : threads) thread.join();
    }

    void start(Request request, DataHandler on_data, std::shared_ptr<AbortSignal> abort, DoneHandler done) override {
        if (!abort) abort = std::make_shared<AbortSignal>();
        std::lock_guard lock(mutex_);
        reap_finished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        signals_.push_back(abort);
        finished_.push_back(finished);
        threads_.emplace_back([request = std::move(request), on_data = std::move(on_data), abort, finished,
                               done = std::move(done)]() mutable {
            Transfer transfer{std::move(request), std::move(on_data), abort};
            Outcome outcome = perform(transfer);
            done(std::move(outcome));
            *finished = true;
        });
    }

private:
    // Joins the threads of ended transfers (under the lock).
    void reap_finished() {
        auto thread = threads_.begin();
        auto signal = signals_.begin();
        auto finished = finished_.begin();
        while (thread != threads_.end()) {
            if (**finished) {
                thread->join();
                thread = threads_.erase(thread);
                signal = signals_.erase(signal);
                finished = finished_.erase(finished);
            } else {
                ++thread, ++signal, ++finished;
            }
        }
    }

    std::mutex mutex_;
    std::list<std::thread> threads_;
    std::list<std::shared_ptr<AbortSignal>> signals_;
    std::list<std::shared_ptr<std::atomic<bool>>> finished_;
};

}  // namespace

std::unique_ptr<Client> make_curl_client() { return std::make_unique<ThreadClient>(); }

bool is_http_address(std::string_view url) {
    std::string lower(url.substr(0, 8));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool scheme = lower.starts_with("http://") || lower.starts_with("https://");
    if (!scheme) return false;
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return url.size() > (lower.starts_with("https://") ? 8u : 7u);
}

}  // namespace koripan::http
