// Outgoing HTTP: the one client for every request the program sends out
// (chat providers, endpoint tests, webhook probes). Abstract so that tests can
// replace it; the libcurl implementation runs every transfer on one worker
// thread through a multi handle, so a transfer that waits holds no thread of
// the task runtime, and connections to the same host are reused between
// requests.
//
// Thread-safety: a Client may be used from any thread. The handlers of one
// transfer (`on_data`, then `done`) run on the client's worker thread, one at
// a time; they must return quickly and must not wait for another transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/asio.hpp"

namespace koripan::http {

struct Request {
    enum class Method { Post, Get };
    std::string url;                   // only http:// and https:// are sent
    std::vector<std::string> headers;  // "Name: value" lines
    std::string body;                  // sent as a POST body, as it is; a GET sends none
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{0};  // 0: the whole exchange has no limit
    std::chrono::milliseconds idle_timeout{0};   // 0: none; else no byte for this long fails
    std::size_t max_body = 16 * 1024 * 1024;     // a longer 2xx body fails (TooLarge)
    std::size_t max_error_body = 64 * 1024;      // a non-2xx body is kept up to this, then cut
    Method method = Method::Post;
};

struct Response {
    long status = 0;
    // The whole body; empty for a 2xx body that went to `on_data`. A non-2xx
    // body is always collected here (bounded), never passed to `on_data`.
    std::string body;
    std::optional<std::chrono::seconds> retry_after;  // the Retry-After header in seconds
};

struct Failure {
    enum class Kind {
        BadAddress,  // not http(s), or no host: nothing was sent
        Connect,     // no connection (DNS, refused, TLS, connect time limit)
        Timeout,     // the total time limit
        Idle,        // no byte for `idle_timeout`
        Aborted,     // the AbortSignal fired or `on_data` returned false
        TooLarge,    // a 2xx body above `max_body`
        Transfer,    // anything else (connection dropped mid-answer, ...)
    };
    Kind kind = Kind::Transfer;
    std::string description;     // the client's own words; never holds header values
    long status = 0;             // a status received before the failure, else 0
    bool received_body = false;  // some 2xx body bytes had arrived before the failure
};

using Outcome = std::variant<Response, Failure>;

// Receives the body of a 2xx answer piece by piece as it arrives; returning
// false stops the transfer (Failure::Kind::Aborted).
using DataHandler = std::function<bool(std::string_view)>;
using DoneHandler = std::function<void(Outcome)>;

// Stops a running transfer from any thread. Aborting twice, or after the end,
// does nothing.
class AbortSignal {
public:
    void abort();
    bool aborted() const { return aborted_.load(); }
    // Runs `wake` when abort() is called (at once when it already was). The
    // client uses it to wake its worker; only the last registration is kept.
    void on_abort(std::function<void()> wake);

private:
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    std::function<void()> wake_;
};

class Client {
public:
    virtual ~Client() = default;
    // Starts the request (a POST unless it says GET). `done` runs exactly
    // once, after the last `on_data`.
    virtual void start(Request request, DataHandler on_data, std::shared_ptr<AbortSignal> abort, DoneHandler done) = 0;
};

// The libcurl client: one worker thread, started here, stopped by the destructor
// (which aborts what is still running and waits for the `done` handlers).
std::unique_ptr<Client> make_curl_client();

// Awaitable request (a POST unless it says GET): resumes the calling
// coroutine on its own executor.
asio::awaitable<Outcome> post(Client& client, Request request, DataHandler on_data = {},
                              std::shared_ptr<AbortSignal> abort = {});

// Blocking request for callers outside coroutines (tests, tools).
Outcome post_blocking(Client& client, Request request, DataHandler on_data = {},
                      std::shared_ptr<AbortSignal> abort = {});

// Only http:// and https:// addresses (scheme in any letter case) with a host
// and no white space or control characters.
bool is_http_address(std::string_view url);

// "401 Unauthorized"; a code without a registered phrase reads "<unknown status code>".
std::string status_text(long status);

}  // namespace koripan::http
