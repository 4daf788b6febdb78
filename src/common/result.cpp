#include "common/result.hpp"

namespace koripan {

std::string_view error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::kInternal: return "internal";
        case ErrorCode::kNotSignedIn: return "not_signed_in";
        case ErrorCode::kInvalidArgument: return "invalid_argument";
        case ErrorCode::kNotFound: return "not_found";
        case ErrorCode::kConflict: return "conflict";
        case ErrorCode::kStorage: return "storage";
        case ErrorCode::kCorruptFile: return "corrupt_file";
        case ErrorCode::kUnsupportedFile: return "unsupported_file";
        case ErrorCode::kTooLarge: return "too_large";
        case ErrorCode::kProviderAuth: return "provider_auth";
        case ErrorCode::kProviderQuota: return "provider_quota";
        case ErrorCode::kProviderBusy: return "provider_busy";
        case ErrorCode::kProviderModelGone: return "provider_model_gone";
        case ErrorCode::kProviderRefusedContent: return "provider_refused_content";
        case ErrorCode::kProviderTooLong: return "provider_too_long";
        case ErrorCode::kProviderUnreachable: return "provider_unreachable";
        case ErrorCode::kProviderTimeout: return "provider_timeout";
        case ErrorCode::kProviderBadAnswer: return "provider_bad_answer";
        case ErrorCode::kCancelled: return "cancelled";
    }
    return "internal";
}

}  // namespace koripan
