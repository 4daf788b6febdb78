// An http::Client that plays scripted answers instead of sending anything:
// each transfer takes the next script (the last one repeats), waits, hands
// its pieces to `on_data` one by one (or, without `on_data`, puts them in
// the response body), then ends as the script says. An abort
// ends it at once with Failure::Kind::Aborted. Records every request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.hpp"

namespace koripan::testing {

struct FakeAnswer {
    std::chrono::milliseconds first_byte_delay{0};
    std::vector<std::string> pieces;   // 2xx body pieces
    std::chrono::milliseconds gap{0};  // between pieces
    http::Outcome end = http::Response{200, {}, std::nullopt};
    bool hang = false;  // after the pieces, wait until aborted
};

class FakeHttpClient : public http::Client {
public:
    explicit FakeHttpClient(std::vector<FakeAnswer> answers) : answers_(std::move(answers)) {}
    ~FakeHttpClient() override;

    void start(http::Request request, http::DataHandler on_data, std::shared_ptr<http::AbortSignal> abort,
               http::DoneHandler done) override;

    struct Started {
        http::Request request;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Started> started();
    // Transfers ended by an abort.
    int aborted_count();

private:
    // Waits up to `duration`; false when aborted first.
    bool wait_unless_aborted(const std::shared_ptr<http::AbortSignal>& abort, std::chrono::milliseconds duration,
                             bool forever = false);

    std::vector<FakeAnswer> answers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Started> started_;
    std::vector<std::thread> threads_;
    int aborted_ = 0;
};

// A body in server-sent events: one `data:` line per chunk, then [DONE].
std::vector<std::string> sse_pieces(const std::vector<std::string>& contents, bool with_done = true);

}  // namespace koripan::testing
