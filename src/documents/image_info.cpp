#include "documents/image_info.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <utility>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <webp/decode.h>

namespace koripan::documents {

namespace {

constexpr const char* kDamaged = "图片已损坏，无法读取，请重新拍照或截图后再上传";

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpeg_silent(j_common_ptr, int) {}

Result<ImageInfo> jpeg_info(std::string_view bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit;
    errors.manager.emit_message = jpeg_silent;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return make_error(kDamaged, ErrorCode::kCorruptFile);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    ImageInfo image{"image/jpeg", static_cast<int>(info.image_width), static_cast<int>(info.image_height), 1};
    jpeg_destroy_decompress(&info);
    return image;
}

// The EXIF orientation of a JPEG; 1 when it has none.
int exif_orientation(std::string_view bytes) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<unsigned int>(bytes.size()));
    if (data == nullptr) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION)) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

struct PngSource {
    std::string_view bytes;
    std::size_t offset = 0;
};

void png_read_from_memory(png_structp png, png_bytep target, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->offset < length) png_error(png, "truncated");
    std::copy_n(source->bytes.data() + source->offset, length, target);
    source->offset += length;
}

// libpng's own handlers write to standard error; these stay quiet and, for an
// error, jump back as libpng requires.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

Result<ImageInfo> png_info(std::string_view bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    if (png == nullptr) return make_error(kDamaged, ErrorCode::kCorruptFile);
    png_infop info = png_create_info_struct(png);
    PngSource source{bytes};
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return make_error(kDamaged, ErrorCode::kCorruptFile);
    }
    png_set_read_fn(png, &source, png_read_from_memory);
    png_read_info(png, info);
    ImageInfo image{"image/png", static_cast<int>(png_get_image_width(png, info)),
                    static_cast<int>(png_get_image_height(png, info)), 1};
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

Result<ImageInfo> webp_info(std::string_view bytes) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height)) {
        return make_error(kDamaged, ErrorCode::kCorruptFile);
    }
    return ImageInfo{"image/webp", width, height, 1};
}

}  // namespace

Result<ImageInfo> read_image_info(std::string_view bytes) {
    Result<ImageInfo> image = make_error("只能识别 JPG、PNG、WebP 格式的图片", ErrorCode::kUnsupportedFile);
    if (starts_with(bytes, "\xFF\xD8\xFF")) {
        image = jpeg_info(bytes);
        if (image) image->orientation = exif_orientation(bytes);
    } else if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) {
        image = png_info(bytes);
    } else if (starts_with(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") {
        image = webp_info(bytes);
    }
    if (!image) return image;
    if (image->width <= 0 || image->height <= 0) return make_error(kDamaged, ErrorCode::kCorruptFile);
    // Orientations 5 to 8 turn the picture a quarter.
    if (image->orientation >= 5) std::swap(image->width, image->height);
    return image;
}

}  // namespace koripan::documents
