// One streamed chat-completion request. It starts at once and runs on the HTTP
// client's worker while the caller does other things (the scripted steps);
// the caller reads the answer so far whenever its Wakeup fires.
//
// Before any answer text has arrived, a 429, 500, 502, 503 or 504 or a
// dropped connection is retried once, after 1 s or the provider's Retry-After
// when that is at most 10 s. Once text has arrived nothing is retried: an
// answer that ends early keeps its text and says why it is incomplete (`cut`).
//
// Limits: the provider must send answer text or reasoning at least every
// `silence` (keep-alive comments alone do not count; the check runs when a
// byte arrives, and a provider that sends nothing at all is stopped by the
// same limit in the HTTP client), and a whole attempt ends after `total`.
//
// Thread-safety: progress() from any thread; the transfer's handlers run on
// the client's worker; the retry timer on the given executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_engine/stream_reader.hpp"
#include "ai_engine/wakeup.hpp"
#include "common/asio.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"

namespace koripan::ai_engine {

struct StreamLimits {
    std::chrono::milliseconds silence{std::chrono::seconds(60)};
    std::chrono::milliseconds total{std::chrono::minutes(10)};
};

struct StreamProgress {
    std::uint64_t version = 0;  // grows with every change
    // The answer text and the reasoning from the offsets asked for on.
    std::string content;
    std::string reasoning;
    std::optional<StreamUsage> usage;
    bool finished = false;
    std::optional<Error> error;  // set when finished without an answer
    // Set when finished with an answer that is incomplete: why, for the owner.
    std::optional<std::string> cut;
    std::vector<ToolCall> tool_calls;  // once finished: the calls the model asked for
};

// Why an attempt that ended with `outcome` left its answer text incomplete,
// or none when it ended normally or had no answer text (then it is an error).
// `silent`: it was stopped for sending nothing but keep-alive lines.
std::optional<std::string> stream_cut_note(const http::Outcome& outcome, const CompletionStreamReader& reader,
                                           bool silent = false);

// The wait before the one retry of an attempt that ended with `outcome`, or
// none when it is not retried. `answer_started`: some answer text had arrived.
std::optional<std::chrono::milliseconds> retry_delay(const http::Outcome& outcome,
                                                     const CompletionStreamReader& reader);

// The error of a finished attempt, or none when it holds an answer. A status
// error's text ends with " — " and the provider's message when it sent one;
// `key` appears in no text.
std::optional<Error> stream_failure(const http::Outcome& outcome, const CompletionStreamReader& reader,
                                    std::string_view key = {});

class ProviderStream : public std::enable_shared_from_this<ProviderStream> {
public:
    static std::shared_ptr<ProviderStream> start(http::Client& client, http::Request request,
                                                 asio::any_io_executor timers, std::shared_ptr<http::AbortSignal> abort,
                                                 std::shared_ptr<Wakeup> wakeup, StreamLimits limits = {});

    // The answer so far: its text from byte `content_from` on and its
    // reasoning from byte `reasoning_from` on, so that a caller following a
    // long answer copies only what is new.
    StreamProgress progress(std::size_t content_from = 0, std::size_t reasoning_from = 0);

    ProviderStream(http::Client& client, http::Request request, asio::any_io_executor timers,
                   std::shared_ptr<http::AbortSignal> abort, std::shared_ptr<Wakeup> wakeup, StreamLimits limits);

private:
    void begin_attempt();
    void on_done(http::Outcome outcome);
    void finish_with(std::optional<Error> error);

    http::Client& client_;
    const http::Request request_;
    asio::any_io_executor timers_;
    std::shared_ptr<http::AbortSignal> abort_;
    std::shared_ptr<Wakeup> wakeup_;
    const StreamLimits limits_;

    std::mutex mutex_;
    CompletionStreamReader reader_;
    std::uint64_t version_ = 0;
    int attempts_ = 0;
    bool finished_ = false;
    std::optional<Error> error_;
    std::optional<std::string> cut_;
    // When the answer last grew, and whether the attempt was stopped for silence.
    std::chrono::steady_clock::time_point last_growth_;
    std::size_t bytes_at_last_growth_ = 0;
    bool silent_ = false;
};

}  // namespace koripan::ai_engine
