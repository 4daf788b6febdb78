#include "common/error_text.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/utf8.hpp"

namespace koripan {

namespace {

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Replaces the token that follows each `marker` that starts a word (a key or
// bearer value, cut or whole) with "***".
void mask_after(std::string& text, std::string_view marker) {
    std::size_t from = 0;
    while ((from = text.find(marker, from)) != std::string::npos) {
        const std::size_t start = from + marker.size();
        if (from > 0 && is_token_char(text[from - 1])) {
            from = start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && is_token_char(text[end])) ++end;
        if (end > start) text.replace(start, end - start, "***");
        from = start;
    }
}

// Replaces each word that starts with `start` by "***".
void mask_from(std::string& text, std::string_view start) {
    std::size_t from = 0;
    while ((from = text.find(start, from)) != std::string::npos) {
        if (from > 0 && is_token_char(text[from - 1])) {
            from += start.size();
            continue;
        }
        std::size_t end = from;
        while (end < text.size() && (is_token_char(text[end]) || text[end] == '*')) ++end;
        while (end > from + start.size() && text[end - 1] == '.') --end;  // a full stop stays
        text.replace(from, end - from, "***");
        from += 3;
    }
}

}  // namespace

std::string write_error_text(int error_number) {
    if (error_number == ENOSPC || error_number == EFBIG || error_number == EDQUOT) return kDiskFullText;
    return std::strerror(error_number);
}

namespace {
// Set from the signal handler: a lock-free atomic is safe to write there.
std::atomic<bool> g_file_size_limit_reached{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_file_size_limit(int) { g_file_size_limit_reached.store(true, std::memory_order_relaxed); }
}  // namespace

void survive_file_size_limit() {
    struct sigaction action {};
    action.sa_handler = note_file_size_limit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

bool file_size_limit_reached() { return g_file_size_limit_reached.load(std::memory_order_relaxed); }

std::string without_parser_excerpt(std::string message) {
    if (message.starts_with("[json.exception.")) {
        const auto tag_end = message.find("] ");
        if (tag_end != std::string::npos) message.erase(0, tag_end + 2);
    }
    const auto start = message.find("; last read: '");
    if (start == std::string::npos) return message;
    auto end = message.find("'; expected", start);
    end = end == std::string::npos ? message.size() : end + 1;
    message.erase(start, end - start);
    return message;
}

std::string without_secret(std::string text, std::string_view secret) {
    if (!secret.empty()) {
        std::size_t from = 0;
        while ((from = text.find(secret, from)) != std::string::npos) {
            text.replace(from, secret.size(), "***");
            from += 3;
        }
    }
    mask_after(text, "Bearer ");
    mask_after(text, "sk-");
    // Providers echo the start of a refused key ("abcdef12****wxyz").
    if (secret.size() >= 12) mask_from(text, secret.substr(0, 6));
    return text;
}

std::string capped_echo(std::string_view text, std::size_t max_chars) {
    const std::string_view kept = utf8_prefix(text, max_chars);
    return kept.size() == text.size() ? std::string(text) : std::string(kept) + "…";
}

Error prefixed(std::string_view prefix, Error inner, ErrorCode otherwise) {
    std::string text(prefix);
    text += inner.text;
    return Error{std::move(text), inner.code == ErrorCode::kInternal ? otherwise : inner.code};
}

Error not_signed_in_error() { return make_error("请先登录", ErrorCode::kNotSignedIn); }

}  // namespace koripan
