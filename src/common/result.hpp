// Result<T>: a value or one error. Errors cross module borders as values, never
// as exceptions. An error is a Chinese (or library) text for the owner and a code
// that says what kind of failure it is, so callers and the page can act on the
// kind without reading the text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace koripan {

// The kinds of failure. Each has a snake_case name (error_code_name) that the
// transports carry beside the text; the page switches on those names.
enum class ErrorCode {
    kInternal,                // "internal": nothing more precise is known
    kNotSignedIn,             // "not_signed_in"
    kInvalidArgument,         // "invalid_argument"
    kNotFound,                // "not_found"
    kConflict,                // "conflict"
    kStorage,                 // "storage": a write or read of the data folder failed
    kCorruptFile,             // "corrupt_file"
    kUnsupportedFile,         // "unsupported_file": a file of a kind that is not read
    kTooLarge,                // "too_large": a file, body or value past its limit
    kProviderAuth,            // "provider_auth"
    kProviderQuota,           // "provider_quota"
    kProviderBusy,            // "provider_busy"
    kProviderModelGone,       // "provider_model_gone"
    kProviderRefusedContent,  // "provider_refused_content"
    kProviderTooLong,         // "provider_too_long"
    kProviderUnreachable,     // "provider_unreachable"
    kProviderTimeout,         // "provider_timeout"
    kProviderBadAnswer,       // "provider_bad_answer"
    kCancelled,               // "cancelled"
};

std::string_view error_code_name(ErrorCode code);

struct Error {
    std::string text;
    ErrorCode code = ErrorCode::kInternal;
};

inline Error make_error(std::string text, ErrorCode code = ErrorCode::kInternal) {
    return Error{std::move(text), code};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(data_).text; }
    ErrorCode error_code() const { return std::get<1>(data_).code; }
    Error take_error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.text; }
    ErrorCode error_code() const { return error_.code; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace koripan
