// What a photo or screenshot is, read from its header with the image
// libraries (libjpeg, libpng, libwebp; EXIF orientation with libexif) without
// decoding its pixels. Pure functions over bytes; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::documents {

struct ImageInfo {
    std::string media_type;  // "image/jpeg", "image/png" or "image/webp"
    // As the picture is seen: a photo whose EXIF says it is turned a quarter
    // has its width and height swapped.
    int width = 0;
    int height = 0;
    // EXIF orientation 1..8 (1: upright).
    int orientation = 1;
};

// kUnsupportedFile for bytes of another kind, kCorruptFile for a damaged
// header; the texts are Chinese.
Result<ImageInfo> read_image_info(std::string_view bytes);

}  // namespace koripan::documents
