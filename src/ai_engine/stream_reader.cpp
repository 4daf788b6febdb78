#include "ai_engine/stream_reader.hpp"

#include <algorithm>
#include <limits>

#include "common/json.hpp"
#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";

std::string_view trim_leading_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string_view trim_trailing_space(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::int64_t token_count(const Json& usage, const char* key) {
    const Json* value = member(usage, key);
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) {
        const auto count = value->get<std::uint64_t>();
        return count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(count);
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

// An error object is what some providers send in place of a chunk once the
// answer has started ({"error": {...}}, or {"code": ..., "message": ...}).
std::optional<std::string> error_message_of(const Json& object) {
    if (!object.is_object() || member(object, "choices") != nullptr) return std::nullopt;
    if (const Json* error = member(object, "error")) {
        if (error->is_string()) return error->get<std::string>();
        if (const Json* message = member(*error, "message"); message != nullptr && message->is_string()) {
            return message->get<std::string>();
        }
        return json_text(*error);
    }
    if (const Json* message = member(object, "message"); message != nullptr && message->is_string()) {
        return message->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

void append_reasoning(std::string& reasoning, std::string_view piece) {
    if (reasoning.size() + piece.size() <= kMaxReasoningBytes) {
        reasoning.append(piece);
        return;
    }
    if (reasoning.ends_with(kReasoningCutNote)) return;  // already cut
    reasoning.append(utf8_prefix_bytes(piece, kMaxReasoningBytes - std::min(reasoning.size(), kMaxReasoningBytes)));
    reasoning.append(kReasoningCutNote);
}

void CompletionStreamReader::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (json_body_) {
            i = feed_json_body(bytes, i) - 1;
            continue;
        }
        const char byte = bytes[i];
        // A line that opens a JSON object starts a body without SSE framing,
        // which may go on over many lines.
        if (byte == '{' && pending_.empty()) {
            after_carriage_return_ = false;
            json_body_.emplace();
            i = feed_json_body(bytes, i) - 1;
            continue;
        }
        if (byte == '\n' && after_carriage_return_) {
            after_carriage_return_ = false;
            continue;
        }
        after_carriage_return_ = byte == '\r';
        if (byte == '\n' || byte == '\r') {
            read_line(pending_);
            pending_.clear();
            continue;
        }
        // Whole runs up to the next line end go in at once.
        std::size_t end = bytes.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = bytes.size();
        pending_.append(bytes.substr(i, end - i));
        i = end - 1;
    }
}

std::size_t CompletionStreamReader::feed_json_body(std::string_view bytes, std::size_t at) {
    JsonBody& body = *json_body_;
    std::size_t end = at;
    bool closed = false;
    for (; end < bytes.size() && !closed; ++end) {
        const char byte = bytes[end];
        if (body.in_string) {
            if (body.escaped) {
                body.escaped = false;
            } else if (byte == '\\') {
                body.escaped = true;
            } else if (byte == '"') {
                body.in_string = false;
            }
        } else if (byte == '"') {
            body.in_string = true;
        } else if (byte == '{' || byte == '[') {
            ++body.depth;
        } else if (byte == '}' || byte == ']') {
            closed = --body.depth == 0;
        }
    }
    const std::string_view taken = bytes.substr(at, end - at);
    if (!body.too_large && body.text.size() + taken.size() > kMaxJsonBodyBytes) {
        body.too_large = true;
        body.text = std::string();
    }
    if (!body.too_large) body.text.append(taken);
    if (closed) {
        const JsonBody whole = std::move(body);
        json_body_.reset();
        if (!whole.too_large && !done_ && !error_) read_json(whole.text);
    }
    return end;
}

void CompletionStreamReader::finish() {
    // A body cut before its object closed is not read, like a cut chunk.
    json_body_.reset();
    if (!pending_.empty()) read_line(pending_);
    pending_.clear();
}

void CompletionStreamReader::read_line(std::string_view line) {
    if (done_ || error_) return;
    if (!read_a_line_ && !trim_leading_space(line).empty()) {
        read_a_line_ = true;
        web_page_ = trim_leading_space(line).front() == '<';
    }
    if (line.empty() || line.front() == ':') return;  // event end, or a comment (keep-alive)
    if (line.starts_with(kDataField)) {
        const std::string_view data = trim_trailing_space(trim_leading_space(line.substr(kDataField.size())));
        if (data == kDoneMarker) {
            done_ = true;
        } else if (!data.empty()) {
            read_json(data);
        }
        return;
    }
    // Other SSE fields (event:, id:) carry nothing; a JSON body without SSE
    // framing never reaches here (see feed).
}

void CompletionStreamReader::read_json(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;  // unreadable pieces are skipped
    Json chunk = std::move(*parsed);
    received_chunk_ = true;
    if (auto message = error_message_of(chunk)) {
        error_ = std::move(message);
        return;
    }
    if (const Json* usage = member(chunk, "usage"); usage != nullptr && usage->is_object()) {
        usage_ = StreamUsage{token_count(*usage, "prompt_tokens"), token_count(*usage, "completion_tokens"),
                             token_count(*usage, "total_tokens")};
    }
    const Json* choices = member(chunk, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;
    const Json& choice = choices->front();
    if (const Json* reason = member(choice, "finish_reason"); reason != nullptr && reason->is_string()) {
        finish_reason_ = reason->get<std::string>();
    }
    const Json* delta = member(choice, "delta");
    // A provider that ignores "stream" answers with the whole completion at once.
    const bool whole_answer = delta == nullptr && (delta = member(choice, "message")) != nullptr;
    if (whole_answer) done_ = true;
    if (delta == nullptr) return;
    if (const Json* text_piece = member(*delta, "content"); text_piece != nullptr && text_piece->is_string()) {
        const auto& text = text_piece->get_ref<const std::string&>();
        content_ += text;
        answer_bytes_received_ += text.size();
    }
    const Json* thought = member(*delta, "reasoning_content");
    if (thought == nullptr) thought = member(*delta, "reasoning");
    if (thought != nullptr && thought->is_string()) {
        const auto& text = thought->get_ref<const std::string&>();
        append_reasoning(reasoning_, text);
        answer_bytes_received_ += text.size();
    }
    if (const Json* calls = member(*delta, "tool_calls")) {
        tool_calls_.add(*calls);
        answer_bytes_received_ += calls->is_array() ? calls->size() : 1;
    }
}

}  // namespace koripan::ai_engine
