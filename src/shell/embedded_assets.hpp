// The page's built files, stored gzip-compressed inside the program.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace koripan::shell {

struct EmbeddedAsset {
    const char* path;  // "/index.html", "/assets/index-abc.js", ...
    const char* content_type;
    const unsigned char* gzip_data;
    std::size_t gzip_size;
};

std::span<const EmbeddedAsset> embedded_assets();

// The asset for a request path ("/" means "/index.html"); query strings are ignored.
const EmbeddedAsset* find_asset(std::string_view request_path);

// The decompressed bytes of an asset.
std::string inflate_asset(const EmbeddedAsset& asset);

// The content security policy of the page, directive by directive.
extern const char* const kContentSecurityPolicy;

}  // namespace koripan::shell
