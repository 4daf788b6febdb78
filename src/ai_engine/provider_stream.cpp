#include "ai_engine/provider_stream.hpp"

#include <algorithm>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/provider_errors.hpp"
#include "common/error_text.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryWait = 1000ms;
constexpr std::chrono::seconds kLongestRetryAfter{10};

constexpr const char* kIdleError = "模型服务已经 60 秒没有任何回应，已停止等待。请稍后重试，或在设置中换一个模型。";
constexpr const char* kTotalError = "模型服务 10 分钟仍未答完，已停止等待。请稍后重试，或把问题拆小一些再问。";
constexpr const char* kClosedWithoutAnswer = "模型服务没有给出回答就断开了连接，请稍后重试。";
// Notes under an answer that ended early; its text so far is kept.
constexpr const char* kCutByDrop = "与模型服务的连接在回答中途断开，回答不完整。可以点“重新生成”再试一次。";
constexpr const char* kCutBySilence = "模型服务 60 秒没有新的内容，已停止等待，回答不完整。可以点“重新生成”再试一次。";
constexpr const char* kCutByTotal = "回答 10 分钟仍未结束，已停止等待，回答不完整。可以把问题拆小一些再问。";
constexpr const char* kCutBySize = "回答超过了可接收的大小，后面的内容没有收到。";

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
    if (is_success(response.status) && !reader.done() && !reader.received_chunk() && !reader.web_page()) {
        return kRetryWait;
    }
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
        if (failure->kind == http::Failure::Kind::Timeout) return make_error(kTotalError, ErrorCode::kProviderTimeout);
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
        return reader.web_page() ? make_error(kNotAModelServiceError, ErrorCode::kProviderBadAnswer)
                                 : make_error(kClosedWithoutAnswer, ErrorCode::kProviderUnreachable);
    }
    if (reader.content().empty() && reader.finish_reason() == "length") {
        return make_error(kTruncatedAnswerError, ErrorCode::kProviderTooLong);
    }
    return std::nullopt;
}

std::optional<std::string> stream_cut_note(const http::Outcome& outcome, const CompletionStreamReader& reader,
                                           bool silent) {
    if (!answer_started(reader) || reader.error()) return std::nullopt;
    if (silent) return kCutBySilence;
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        switch (failure->kind) {
            case http::Failure::Kind::Transfer: return kCutByDrop;
            case http::Failure::Kind::Idle: return kCutBySilence;
            case http::Failure::Kind::Timeout: return kCutByTotal;
            case http::Failure::Kind::TooLarge: return kCutBySize;
            default: return std::nullopt;
        }
    }
    if (!is_success(std::get<http::Response>(outcome).status)) return std::nullopt;
    if (reader.finish_reason() == "length") return kCutByLengthNote;
    if (!reader.done() && !reader.finish_reason()) return kCutByDrop;
    return std::nullopt;
}

ProviderStream::ProviderStream(http::Client& client, http::Request request, asio::any_io_executor timers,
                               std::shared_ptr<http::AbortSignal> abort, std::shared_ptr<Wakeup> wakeup,
                               StreamLimits limits)
    : client_(client),
      request_(std::move(request)),
      timers_(std::move(timers)),
      abort_(std::move(abort)),
      wakeup_(std::move(wakeup)),
      limits_(limits) {}

std::shared_ptr<ProviderStream> ProviderStream::start(http::Client& client, http::Request request,
                                                      asio::any_io_executor timers,
                                                      std::shared_ptr<http::AbortSignal> abort,
                                                      std::shared_ptr<Wakeup> wakeup, StreamLimits limits) {
    auto stream = std::make_shared<ProviderStream>(client, std::move(request), std::move(timers), std::move(abort),
                                                   std::move(wakeup), limits);
    stream->begin_attempt();
    return stream;
}

StreamProgress ProviderStream::progress(std::size_t content_from, std::size_t reasoning_from) {
    std::lock_guard lock(mutex_);
    const std::string& content = reader_.content();
    const std::string& reasoning = reader_.reasoning();
    StreamProgress progress{version_,
                            content.substr(std::min(content_from, content.size())),
                            reasoning.substr(std::min(reasoning_from, reasoning.size())),
                            reader_.usage(),
                            finished_,
                            error_,
                            cut_,
                            {}};
    if (finished_ && !error_ && !cut_) progress.tool_calls = reader_.tool_calls().calls();
    return progress;
}

void ProviderStream::begin_attempt() {
    {
        std::lock_guard lock(mutex_);
        ++attempts_;
        reader_ = CompletionStreamReader{};
        last_growth_ = std::chrono::steady_clock::now();
        bytes_at_last_growth_ = 0;
    }
    auto self = shared_from_this();
    auto on_data = [self](std::string_view bytes) {
        bool go_on = true;
        {
            std::lock_guard lock(self->mutex_);
            self->reader_.feed(bytes);
            ++self->version_;
            const auto now = std::chrono::steady_clock::now();
            if (self->reader_.answer_bytes_received() != self->bytes_at_last_growth_) {
                self->bytes_at_last_growth_ = self->reader_.answer_bytes_received();
                self->last_growth_ = now;
            } else if (now - self->last_growth_ >= self->limits_.silence) {
                // Only keep-alive lines for too long: a provider that is stuck.
                self->silent_ = true;
                go_on = false;
            }
        }
        self->wakeup_->notify();
        return go_on;
    };
    auto on_done = [self](http::Outcome outcome) { self->on_done(std::move(outcome)); };
    http::Request request = request_;
    request.idle_timeout = limits_.silence;
    request.total_timeout = limits_.total;
    client_.start(std::move(request), std::move(on_data), abort_, std::move(on_done));
}

void ProviderStream::on_done(http::Outcome outcome) {
    std::optional<std::chrono::milliseconds> wait;
    std::optional<Error> error;
    {
        std::lock_guard lock(mutex_);
        reader_.finish();
        if (attempts_ == 1 && !abort_->aborted() && !silent_) wait = retry_delay(outcome, reader_);
        if (!wait) {
            cut_ = stream_cut_note(outcome, reader_, silent_);
            if (!cut_) {
                error = silent_ ? make_error(kIdleError, ErrorCode::kProviderTimeout)
                                : stream_failure(outcome, reader_, sent_key(request_));
            }
        }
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
