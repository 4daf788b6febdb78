#include "common/base64.hpp"

#include <sodium.h>

#include <boost/beast/core/detail/base64.hpp>

namespace koripan {

namespace {

std::string_view without_data_url_prefix(std::string_view text) {
    if (text.substr(0, 5) != "data:") return text;
    const std::size_t comma = text.find(',');
    return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      kVariant);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::size_t decoded_base64_size_bound(std::string_view text) { return text.size() / 4 * 3 + 3; }

std::optional<std::string> base64_decode(std::string_view text) {
    text = without_data_url_prefix(text);
    // Padding is optional on input: the unpadded variant reads both once any
    // trailing '=' is set aside.
    std::size_t padding = 0;
    while (!text.empty() && (text.back() == '=' || text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t')) {
        if (text.back() == '=') ++padding;
        text.remove_suffix(1);
    }
    if (padding > 2) return std::nullopt;
    std::string bytes(decoded_base64_size_bound(text), '\0');
    // libsodium's decoder runs in constant time, several times slower than a
    // table; an upload is no secret. Whole groups go through Beast's table
    // decoder, and the last group (whose spare bits must be zero) and any
    // text with white space inside through libsodium's checks.
    std::size_t bulk = text.size() / 4 * 4;
    if (bulk == text.size() && bulk > 0) bulk -= 4;
    std::size_t written = 0;
    if (const auto [out, read] = boost::beast::detail::base64::decode(bytes.data(), text.data(), bulk); read == bulk) {
        written = out;
    } else {
        bulk = 0;
    }
    const std::string_view tail = text.substr(bulk);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data() + written), bytes.size() - written, tail.data(),
                          tail.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != tail.data() + tail.size()) {
        return std::nullopt;
    }
    bytes.resize(written + length);
    return bytes;
}

}  // namespace koripan
