#include "shell/embedded_assets.hpp"

#include <zlib.h>

#include <stdexcept>

namespace koripan::shell {

const char* const kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    // React writes style attributes (widths, positions); they need this.
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https://* data: blob:; "
    "connect-src 'self' https://*.openai.com https://*.bigmodel.cn https://*.deepseek.com "
    "https://api.koripan.app wss://*; "
    "font-src 'self' data:; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "frame-ancestors 'none'";

const EmbeddedAsset* find_asset(std::string_view request_path) {
    const auto query = request_path.find_first_of("?#");
    if (query != std::string_view::npos) request_path = request_path.substr(0, query);
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    for (const auto& asset : embedded_assets()) {
        if (request_path == asset.path) return &asset;
    }
    return nullptr;
}

std::string inflate_asset(const EmbeddedAsset& asset) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    stream.next_in = const_cast<Bytef*>(asset.gzip_data);
    stream.avail_in = static_cast<uInt>(asset.gzip_size);
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("corrupt embedded asset");
        }
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace koripan::shell
