#include "ai_engine/provider_errors.hpp"

#include <algorithm>
#include <initializer_list>

#include "common/error_text.hpp"
#include "common/json.hpp"
#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

std::string member_string(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

std::string message_of(const Json& document) {
    if (document.is_string()) return document.get<std::string>();
    if (!document.is_object()) return {};
    if (const auto error = document.find("error"); error != document.end()) {
        if (error->is_object()) {
            if (auto text = member_string(*error, "message"); !text.empty()) return text;
        }
    }
    if (auto text = member_string(document, "message"); !text.empty()) return text;
    return member_string(document, "error");
}

// Plain text short enough to be a message rather than a page.
bool looks_like_short_text(std::string_view body) {
    if (body.size() > kMaxProviderMessageChars * 4) return false;
    const auto first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    return body[first] != '<' && body[first] != '{' && body[first] != '[';
}

std::string fold_white_space(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    bool pending_space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pending_space = !folded.empty();
            continue;
        }
        if (pending_space) folded.push_back(' ');
        pending_space = false;
        folded.push_back(c);
    }
    return folded;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lower;
}

// Whether lower-case `text` holds any of the lower-case `words`.
bool says_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&text](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

ErrorCode provider_status_code(long status, std::string_view message) {
    const std::string said = lower_ascii(message);
    // DeepSeek "Insufficient Balance", DashScope "Arrearage" / "not in good
    // standing", SiliconFlow 30001 "account balance is insufficient" (with a
    // 403). Aliyun's error-code pages, read 2026-12-17, still name "Arrearage".
    if (status == 402 || says_any(said, {"balance", "arrearage", "good standing", "30001"})) {
        return ErrorCode::kProviderQuota;
    }
    if (says_any(said, {"data_inspection_failed", "datainspectionfailed", "inappropriate content"})) {
        return ErrorCode::kProviderRefusedContent;
    }
    if (says_any(said, {"20015", "context length", "maximum context", "max_seq_len", "prompt_tokens", "too many tokens",
                        "too long"})) {
        return ErrorCode::kProviderTooLong;
    }
    if (status == 401 || status == 403 ||
        says_any(said,
                 {"invalid token", "incorrect api key", "authentication fails", "invalid_api_key", "unauthorized"})) {
        return ErrorCode::kProviderAuth;
    }
    // A model the service does not know: a 404, or a 400 or an error inside the
    // stream ("Model Not Exist") that names the model.
    const bool names_model = says_any(said, {"model"});
    if (status == 404 || (status == 400 && names_model) ||
        (names_model && says_any(said, {"not exist", "not found"}))) {
        return ErrorCode::kProviderModelGone;
    }
    if (status == 429 || status >= 500 ||
        says_any(said, {"rate limit", "too many requests", "overloaded", "service unavailable"})) {
        return ErrorCode::kProviderBusy;
    }
    return ErrorCode::kInternal;
}

ErrorCode transfer_failure_code(const http::Failure& failure) {
    using Kind = http::Failure::Kind;
    switch (failure.kind) {
        case Kind::Timeout:
        case Kind::Idle: return ErrorCode::kProviderTimeout;
        case Kind::Aborted: return ErrorCode::kCancelled;
        case Kind::TooLarge: return ErrorCode::kProviderBadAnswer;
        case Kind::BadAddress:
        case Kind::Transfer: return ErrorCode::kProviderUnreachable;
        case Kind::Connect: {
            // The connect time limit is a Connect failure; only the client's words tell it apart.
            const std::string said = lower_ascii(failure.description);
            return says_any(said, {"timed out", "timeout"}) ? ErrorCode::kProviderTimeout
                                                            : ErrorCode::kProviderUnreachable;
        }
    }
    return ErrorCode::kProviderUnreachable;
}

std::string provider_message(std::string_view body, std::string_view key) {
    if (body.size() > kMaxErrorBodyBytes) body = body.substr(0, kMaxErrorBodyBytes);
    std::string message;
    if (auto parsed = parse_json(body)) {
        message = message_of(*parsed);
    } else if (looks_like_short_text(body)) {
        message = std::string(body);
    }
    message = to_valid_utf8(message);
    // As the streamed path does: the key, its echoed start and key shapes.
    message = without_secret(std::move(message), key);
    message = fold_white_space(message);
    return std::string(utf8_prefix(message, kMaxProviderMessageChars));
}

}  // namespace koripan::ai_engine
