// The provider's own words from an error answer, made safe to show: what the
// owner needs to act on ("Insufficient Balance", "Arrearage", "Invalid
// token") without the key that was sent; and the kind of a failed request,
// decided here once for the chat and the connection test. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/http_client.hpp"
#include "common/result.hpp"

namespace koripan::ai_engine {

// At most this much of an error body is read.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// At most this many characters of the provider's message are shown.
inline constexpr std::size_t kMaxProviderMessageChars = 300;

// `error.message`, else `message`, else `error` when it is a string, else the
// body itself when it is short plain text (a bare JSON string loses its
// quotes). Any occurrence of `key` is removed, white space is folded, and the
// text is cut to kMaxProviderMessageChars on a character boundary. Empty when
// the body says nothing usable (empty, an HTML page, a long unknown document).
std::string provider_message(std::string_view body, std::string_view key);

// The kind of an error answer from its status and the provider's message: the
// words providers use for an empty balance, a refused text, a conversation too
// long, a wrong key or a busy service. kInternal when neither says.
ErrorCode provider_status_code(long status, std::string_view message);

// The kind of a request that got no error answer to read: no connection, a
// time limit, stopped, or an answer that could not be read.
ErrorCode transfer_failure_code(const http::Failure& failure);

}  // namespace koripan::ai_engine
