#include "support/fake_http_client.hpp"

#include "common/json.hpp"

namespace koripan::testing {

FakeHttpClient::~FakeHttpClient() {
    for (auto& thread : threads_) thread.join();
}

bool FakeHttpClient::wait_unless_aborted(const std::shared_ptr<http::AbortSignal>& abort,
                                         std::chrono::milliseconds duration, bool forever) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!abort->aborted()) {
        if (forever) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return !abort->aborted();
        }
    }
    return false;
}

void FakeHttpClient::start(http::Request request, http::DataHandler on_data, std::shared_ptr<http::AbortSignal> abort,
                           http::DoneHandler done) {
    if (!abort) abort = std::make_shared<http::AbortSignal>();
    FakeAnswer answer;
    {
        std::lock_guard lock(mutex_);
        answer = answers_[std::min(started_.size(), answers_.size() - 1)];
        started_.push_back({request, std::chrono::steady_clock::now()});
    }
    abort->on_abort([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, answer, on_data, abort, done] {
        const auto aborted = [&] {
            {
                std::lock_guard lock(mutex_);
                ++aborted_;
            }
            done(http::Failure{http::Failure::Kind::Aborted, "transfer aborted", 200, true});
        };
        if (!wait_unless_aborted(abort, answer.first_byte_delay)) return aborted();
        // Without a data handler the body comes whole in the response, as from the real client.
        std::string whole_body;
        for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
            if (i > 0 && !wait_unless_aborted(abort, answer.gap)) return aborted();
            if (!on_data) {
                whole_body += answer.pieces[i];
            } else if (!on_data(answer.pieces[i])) {
                return aborted();
            }
        }
        if (answer.hang) {
            wait_unless_aborted(abort, {}, true);
            return aborted();
        }
        http::Outcome end = answer.end;
        if (auto* response = std::get_if<http::Response>(&end); response != nullptr && !on_data) {
            response->body = whole_body + response->body;
        }
        done(std::move(end));
    });
}

std::vector<FakeHttpClient::Started> FakeHttpClient::started() {
    std::lock_guard lock(mutex_);
    return started_;
}

int FakeHttpClient::aborted_count() {
    std::lock_guard lock(mutex_);
    return aborted_;
}

std::vector<std::string> sse_pieces(const std::vector<std::string>& contents, bool with_done) {
    std::vector<std::string> pieces;
    for (const auto& content : contents) {
        const Json chunk = {{"choices", Json::array({Json{{"index", 0}, {"delta", {{"content", content}}}}})}};
        pieces.push_back("data: " + chunk.dump() + "\n\n");
    }
    if (with_done) pieces.push_back("data: [DONE]\n\n");
    return pieces;
}

}  // namespace koripan::testing
