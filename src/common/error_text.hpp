// Shaping error texts before they leave the process: no parser excerpts, no
// secrets, no echoed value longer than a line; and the errors several modules
// share. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan {

inline constexpr std::size_t kMaxEchoedChars = 200;

// A write that failed because the disk is full or the file-size limit of the
// process (ulimit -f) is reached: the owner can act on this, not on "File too large".
inline constexpr const char* kDiskFullText = "磁盘空间不足（或超出了系统允许的文件大小），请清理磁盘后重试";

// The system's message for `error_number`, or kDiskFullText for a full disk,
// quota or file-size limit.
std::string write_error_text(int error_number);

// Makes a write past the file-size limit fail with EFBIG (reported as
// kDiskFullText) instead of killing the process with SIGXFSZ, and notes that
// the limit was reached. Called once at start.
void survive_file_size_limit();

// Whether a write of this process went past the file-size limit since start.
// SQLite does not keep the errno of a failed write, so its write errors are
// told apart from other I/O errors by this. Thread-safe.
bool file_size_limit_reached();

// A JSON parser message without its "[json.exception...] " tag and without the
// "last read: '...'" excerpt of the text being parsed.
std::string without_parser_excerpt(std::string message);

// `text` with every occurrence of `secret`, every word starting with the
// first six characters of a secret of twelve or more (a provider echoing the
// start of a refused key), every "Bearer <token>" and every "sk-<key>"-shaped
// word replaced by "***". An empty secret only applies the two shapes.
std::string without_secret(std::string text, std::string_view secret);

// At most `max_chars` characters of `text`, cut on a character boundary and
// marked with "…" when cut.
std::string capped_echo(std::string_view text, std::size_t max_chars = kMaxEchoedChars);

// `inner` told with what was being done in front of its text ("保存对话失败: "
// + its text). Its code stays; one that says nothing precise (kInternal)
// becomes `otherwise`.
Error prefixed(std::string_view prefix, Error inner, ErrorCode otherwise = ErrorCode::kInternal);

// What a command that needs an account answers when nobody is signed in.
Error not_signed_in_error();

}  // namespace koripan
