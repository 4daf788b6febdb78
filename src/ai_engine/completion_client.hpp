// The chat-completion exchange with an OpenAI-compatible provider: the request
// body, one POST through the shared HTTP client, and reading the answer out of
// the response. Nothing is streamed, retried or cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_engine/chat_types.hpp"
#include "ai_engine/endpoints.hpp"
#include "common/asio.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::ai_engine {

// The system message first, then each message's role and content (nothing
// else of a message is sent); `stream` is always false. The route's model and
// its extra members (the thinking switch of a default model) go along.
Json build_completion_body(const ProviderRoute& route, const std::string& system_prompt,
                           const std::vector<ChatMessage>& messages, double temperature, std::int32_t max_tokens);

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
        Status,  // a status outside 200..299; at most 64 KB of its body is read
        Body,    // the body could not be read or is not JSON
    };
    Stage stage;
    long status = 0;
    std::string description;  // the client's own words for Send and Body
    // For Status: the provider's own message from the body, without the key.
    std::string provider_message;
    ErrorCode code = ErrorCode::kInternal;  // what kind of failure it is
};

using CompletionOutcome = std::variant<Json, CompletionFailure>;

// The POST of one call: the key goes only into the Authorization header.
http::Request completion_request(const CompletionCall& call, const CompletionLimits& limits = {});

// Resumes on the caller's executor once the provider has answered or failed,
// or at once when `abort` fires (a Send failure). Never throws.
asio::awaitable<CompletionOutcome> post_chat_completion(http::Client& client, CompletionCall call,
                                                        CompletionLimits limits = {},
                                                        std::shared_ptr<http::AbortSignal> abort = {});

using http::status_text;

// `choices[0].message.content` when it is a string.
std::optional<std::string> answer_text(const Json& response);
// `usage.total_tokens` when it is an integer in the signed 64-bit range, else 0.
std::int64_t total_tokens(const Json& response);

// A 2xx answer without text because the length limit ran out first (a
// thinking model can spend it all before writing): an error, not an empty answer.
// A 2xx answer that is a web page (a site's front page, a login or a proxy's
// page): the address points somewhere that is not a chat-completion service.
inline constexpr const char* kNotAModelServiceError =
    "这个地址返回的是网页，不是模型服务：请检查 API 地址是否正确（通常以 /v1 结尾）";
// A 2xx answer that is neither JSON nor a stream the app can read.
inline constexpr const char* kUnreadableAnswerError = "模型服务的回答格式无法识别，请检查 API 地址和模型名称是否正确";
// True when a body starts, after white space, with "<" (HTML or XML).
bool looks_like_markup(std::string_view body);

inline constexpr const char* kTruncatedAnswerError =
    "回答被截断，模型还没写出回答就用完了长度上限。请把问题拆小、开启新对话，或换用不先思考的模型后重试";
std::optional<Error> truncated_answer_error(const Json& response);
// The note under an answer with text that the length limit cut off.
inline constexpr const char* kCutByLengthNote = "回答达到了模型的长度上限，后面的内容被截断。可以让它“接着说”。";
// Whether a 2xx answer with text ended at the length limit.
bool cut_by_length(const Json& response);

// The errors of the two chat commands for one failure, with its code; a status
// error's text ends with " — " and the provider's message when it sent one.
Error stream_error(const CompletionFailure& failure);
Error chat_error(const CompletionFailure& failure);

}  // namespace koripan::ai_engine
