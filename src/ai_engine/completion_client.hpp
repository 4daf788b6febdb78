// The chat-completion exchange with an OpenAI-compatible provider: the request
// body, one POST through the shared HTTP client, and reading the answer out of
// the response. Nothing is streamed, retried or cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_engine/chat_types.hpp"
#include "common/asio.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

namespace koripan::ai_engine {

// The system message first, then each message's role and content (nothing
// else of a message is sent); `stream` is always false.
Json build_completion_body(std::string_view model_sent, const std::string& system_prompt,
                           const std::vector<ChatMessage>& messages, double temperature,
                           std::int32_t max_tokens);

struct CompletionCall {
    std::string url;
    std::string key;   // sent only in the Authorization header
    std::string body;  // compact JSON
};

// A provider that never answers must not freeze the chat: the connection and
// the whole exchange are limited.
struct CompletionLimits {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{300'000};
};

struct CompletionFailure {
    enum class Stage {
        Send,    // not sent, or no response head (includes time limits before the head)
        Status,  // a status outside 200..299; the body is not read
        Body,    // the body could not be read or is not JSON
    };
    Stage stage;
    long status = 0;
    std::string description;  // the client's own words for Send and Body
};

using CompletionOutcome = std::variant<Json, CompletionFailure>;

// The POST of one call: the key goes only into the Authorization header.
http::Request completion_request(const CompletionCall& call, const CompletionLimits& limits = {});

// Resumes on the caller's executor once the provider has answered or failed.
// Never throws.
asio::awaitable<CompletionOutcome> post_chat_completion(http::Client& client, CompletionCall call,
                                                        CompletionLimits limits = {});

using http::status_text;

// `choices[0].message.content` when it is a string.
std::optional<std::string> answer_text(const Json& response);
// `usage.total_tokens` when it is an integer in the signed 64-bit range, else 0.
std::int64_t total_tokens(const Json& response);

// The error texts of the two chat commands for one failure.
std::string stream_error_text(const CompletionFailure& failure);
std::string chat_error_text(const CompletionFailure& failure);

}  // namespace koripan::ai_engine
