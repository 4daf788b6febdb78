#include "ai_engine/completion_client.hpp"

#include <limits>

#include "ai_engine/provider_errors.hpp"

#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan::ai_engine {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

CompletionOutcome completion_outcome(const http::Outcome& outcome, const std::string& key) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        // With a head received the failure happened while reading the body.
        const auto stage = failure->status != 0 ? CompletionFailure::Stage::Body : CompletionFailure::Stage::Send;
        return CompletionFailure{stage, failure->status, failure->description, {}, transfer_failure_code(*failure)};
    }
    const auto& response = std::get<http::Response>(outcome);
    if (!is_success(response.status)) {
        std::string message = provider_message(response.body, key);
        const ErrorCode code = provider_status_code(response.status, message);
        return CompletionFailure{CompletionFailure::Stage::Status, response.status, {}, std::move(message), code};
    }
    auto parsed = parse_json(response.body);
    if (!parsed) {
        return CompletionFailure{CompletionFailure::Stage::Body,
                                 response.status,
                                 looks_like_markup(response.body) ? kNotAModelServiceError : kUnreadableAnswerError,
                                 {},
                                 ErrorCode::kProviderBadAnswer};
    }
    return std::move(*parsed);
}

}  // namespace

bool looks_like_markup(std::string_view body) {
    const auto first = body.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    return first != std::string_view::npos && body[first] == '<';
}

Json build_completion_body(const ProviderRoute& route, const std::string& system_prompt,
                           const std::vector<ChatMessage>& messages, double temperature, std::int32_t max_tokens) {
    Json sent = Json::array();
    sent.push_back(Json{{"role", "system"}, {"content", system_prompt}});
    for (const ChatMessage& message : messages) {
        sent.push_back(Json{{"role", message.role}, {"content", message.content}});
    }
    Json body = Json::object();
    body["model"] = route.model_sent;
    body["messages"] = std::move(sent);
    body["temperature"] = temperature;
    body["max_tokens"] = max_tokens;
    body["stream"] = false;
    body.update(route.extra_members);
    return body;
}

http::Request completion_request(const CompletionCall& call, const CompletionLimits& limits) {
    http::Request request;
    request.url = call.url;
    request.headers = {"Authorization: Bearer " + call.key, "Content-Type: application/json"};
    request.body = call.body;
    request.connect_timeout = limits.connect_timeout;
    request.total_timeout = limits.total_timeout;
    return request;
}

asio::awaitable<CompletionOutcome> post_chat_completion(http::Client& client, CompletionCall call,
                                                        CompletionLimits limits,
                                                        std::shared_ptr<http::AbortSignal> abort) {
    http::Request request = completion_request(call, limits);
    const http::Outcome outcome = co_await http::post(client, std::move(request), {}, std::move(abort));
    CompletionOutcome completion = completion_outcome(outcome, call.key);
    // The client's words may quote the request (a proxy's or server's echo):
    // the key never reaches an error text.
    if (auto* failure = std::get_if<CompletionFailure>(&completion)) {
        failure->description = without_secret(std::move(failure->description), call.key);
    }
    co_return completion;
}

std::optional<std::string> answer_text(const Json& response) {
    if (!response.is_object()) return std::nullopt;
    const auto choices = response.find("choices");
    if (choices == response.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = choices->front();
    if (!first.is_object()) return std::nullopt;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

std::int64_t total_tokens(const Json& response) {
    if (!response.is_object()) return 0;
    const auto usage = response.find("usage");
    if (usage == response.end() || !usage->is_object()) return 0;
    const auto total = usage->find("total_tokens");
    if (total == usage->end()) return 0;
    if (total->is_number_unsigned()) {
        const auto value = total->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (total->is_number_integer()) return total->get<std::int64_t>();
    return 0;
}

namespace {

bool ended_at_length_limit(const Json& response) {
    if (!response.is_object()) return false;
    const auto choices = response.find("choices");
    if (choices == response.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) {
        return false;
    }
    const Json& first = choices->front();
    const auto reason = first.find("finish_reason");
    return reason != first.end() && *reason == "length";
}

}  // namespace

std::optional<Error> truncated_answer_error(const Json& response) {
    if (!ended_at_length_limit(response) || !answer_text(response).value_or("").empty()) return std::nullopt;
    return make_error(kTruncatedAnswerError, ErrorCode::kProviderTooLong);
}

bool cut_by_length(const Json& response) {
    return ended_at_length_limit(response) && !answer_text(response).value_or("").empty();
}

namespace {

std::string with_message(std::string text, const CompletionFailure& failure) {
    if (failure.provider_message.empty()) return text;
    return text + " — " + failure.provider_message;
}

}  // namespace

Error stream_error(const CompletionFailure& failure) {
    if (failure.stage == CompletionFailure::Stage::Status) {
        return make_error(with_message("API error " + status_text(failure.status), failure), failure.code);
    }
    return make_error(failure.description, failure.code);
}

Error chat_error(const CompletionFailure& failure) {
    switch (failure.stage) {
        case CompletionFailure::Stage::Send: return make_error("API err: " + failure.description, failure.code);
        case CompletionFailure::Stage::Status:
            return make_error(with_message("err(" + status_text(failure.status) + ")", failure), failure.code);
        case CompletionFailure::Stage::Body: return make_error(failure.description, failure.code);
    }
    return make_error(failure.description, failure.code);
}

}  // namespace koripan::ai_engine
