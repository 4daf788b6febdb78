#include "ai_engine/provider_errors.hpp"

#include "common/error_text.hpp"
#include "common/json_parse.hpp"
#include "common/json.hpp"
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

// The first `limit` characters (code points) of valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

}  // namespace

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
    return first_characters(message, kMaxProviderMessageChars);
}

}  // namespace koripan::ai_engine
