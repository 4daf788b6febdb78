#include "ai_engine/provider_stream.hpp"

#include "ai_engine/completion_client.hpp"
#include "ai_engine/provider_errors.hpp"
#include "common/error_text.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryWait = 1000ms;
constexpr std::chrono::seconds kLongestRetryAfter{10};

constexpr const char* kIdleError = "模型服务已经 60 秒没有任何回应，已停止等待。请稍后重试，或在设置中换一个模型。";
constexpr const char* kClosedWithoutAnswer = "模型服务没有给出回答就断开了连接，请稍后重试。";
constexpr const char* kCutMidAnswer = "与模型服务的连接在回答中途断开，回答不完整，请重试。";

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_retried_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool answer_started(const CompletionStreamReader& reader) { return !reader.content().empty(); }

// The key of the Authorization header, so that no error text repeats it.
std::string_view sent_key(const http::Request& request) {
    constexpr std::string_view kPrefix = "Authorization: Bearer ";
    for (const std::string& header : request.headers) {
        if (std::string_view(header).starts_with(kPrefix)) return std::string_view(header).substr(kPrefix.size());
    }
    return {};
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_delay(const http::Outcome& outcome,
                                                     const CompletionStreamReader& reader) {
    if (answer_started(reader) || reader.error()) return std::nullopt;
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        if (failure->kind == http::Failure::Kind::Transfer) return kRetryWait;
        return std::nullopt;
    }
    const auto& response = std::get<http::Response>(outcome);
    if (is_retried_status(response.status)) {
        if (!response.retry_after) return kRetryWait;
        if (*response.retry_after > kLongestRetryAfter) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*response.retry_after);
    }
    // A success that closed before any chunk is a dropped connection too.
    if (is_success(response.status) && !reader.done() && !reader.received_chunk()) return kRetryWait;
    return std::nullopt;
}

std::optional<Error> stream_failure(const http::Outcome& outcome, const CompletionStreamReader& reader,
                                    std::string_view key) {
    if (reader.error()) {
        const std::string message = without_secret(*reader.error(), key);
        return make_error("API error — " + message, provider_status_code(0, message));
    }
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        const ErrorCode code = transfer_failure_code(*failure);
        if (failure->kind == http::Failure::Kind::Idle) return make_error(kIdleError, code);
        if (failure->kind == http::Failure::Kind::Transfer && answer_started(reader)) {
            return make_error(kCutMidAnswer, code);
        }
        return make_error(failure->description, code);
    }
    const auto& response = std::get<http::Response>(outcome);
    if (!is_success(response.status)) {
        std::string text = "API error " + status_text(response.status);
        const std::string message = provider_message(response.body, key);
        if (!message.empty()) text += " — " + message;
        return make_error(std::move(text), provider_status_code(response.status, message));
    }
    if (!reader.done() && !reader.finish_reason()) {
        return make_error(answer_started(reader) ? kCutMidAnswer : kClosedWithoutAnswer,
                          ErrorCode::kProviderUnreachable);
    }
    if (reader.content().empty() && reader.finish_reason() == "length") {
        return make_error(kTruncatedAnswerError, ErrorCode::kProviderTooLong);
    }
    return std::nullopt;
}

ProviderStream::ProviderStream(http::Client& client, http::Request request, asio::any_io_executor timers,
                               std::shared_ptr<http::AbortSignal> abort, std::shared_ptr<Wakeup> wakeup)
    : client_(client),
      request_(std::move(request)),
      timers_(std::move(timers)),
      abort_(std::move(abort)),
      wakeup_(std::move(wakeup)) {}

std::shared_ptr<ProviderStream> ProviderStream::start(http::Client& client, http::Request request,
                                                      asio::any_io_executor timers,
                                                      std::shared_ptr<http::AbortSignal> abort,
                                                      std::shared_ptr<Wakeup> wakeup) {
    auto stream = std::make_shared<ProviderStream>(client, std::move(request), std::move(timers), std::move(abort),
                                                   std::move(wakeup));
    stream->begin_attempt();
    return stream;
}

StreamProgress ProviderStream::progress() {
    std::lock_guard lock(mutex_);
    StreamProgress progress{version_, reader_.content(), reader_.reasoning(), reader_.usage(), finished_, error_, {}};
    if (finished_ && !error_) progress.tool_calls = reader_.tool_calls().calls();
    return progress;
}

void ProviderStream::begin_attempt() {
    {
        std::lock_guard lock(mutex_);
        ++attempts_;
        reader_ = CompletionStreamReader{};
    }
    auto self = shared_from_this();
    auto on_data = [self](std::string_view bytes) {
        {
            std::lock_guard lock(self->mutex_);
            self->reader_.feed(bytes);
            ++self->version_;
        }
        self->wakeup_->notify();
        return true;
    };
    auto on_done = [self](http::Outcome outcome) { self->on_done(std::move(outcome)); };
    http::Request request = request_;
    request.idle_timeout = kStreamIdleLimit;
    client_.start(std::move(request), std::move(on_data), abort_, std::move(on_done));
}

void ProviderStream::on_done(http::Outcome outcome) {
    std::optional<std::chrono::milliseconds> wait;
    std::optional<Error> error;
    {
        std::lock_guard lock(mutex_);
        reader_.finish();
        if (attempts_ == 1 && !abort_->aborted()) wait = retry_delay(outcome, reader_);
        if (!wait) error = stream_failure(outcome, reader_, sent_key(request_));
    }
    if (!wait) {
        finish_with(std::move(error));
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(timers_, *wait);
    auto self = shared_from_this();
    timer->async_wait([self, timer](const boost::system::error_code&) {
        if (self->abort_->aborted()) {
            self->finish_with(make_error("已停止", ErrorCode::kCancelled));
            return;
        }
        self->begin_attempt();
    });
}

void ProviderStream::finish_with(std::optional<Error> error) {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = std::move(error);
        ++version_;
    }
    wakeup_->notify();
}

}  // namespace koripan::ai_engine
