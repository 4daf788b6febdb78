#include "attachments/reading.hpp"

#include <algorithm>
#include <cctype>

#include "common/utf8.hpp"
#include "documents/image_info.hpp"
#include "documents/pdf_text.hpp"

namespace koripan::attachments {

namespace {

std::string lower_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(file_name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Characters a reader counts: everything but white space.
std::size_t visible_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_code_point(text, i);
        if (!is_unicode_white_space(c)) ++count;
        i += length;
    }
    return count;
}

// "约 8,400 字": hundreds past a thousand, tens below.
std::string about_characters(std::size_t count) {
    const std::size_t step = count >= 1000 ? 100 : count >= 100 ? 10 : 1;
    return "约 " + grouped_number((count + step / 2) / step * step) + " 字";
}

Result<ReadAttachment> read_image(std::string_view bytes) {
    auto info = documents::read_image_info(bytes);
    if (!info) return std::move(info).take_error();
    return ReadAttachment{"image", info->media_type,
                          std::to_string(info->width) + "×" + std::to_string(info->height), {}};
}

Result<ReadAttachment> read_pdf(std::string_view bytes) {
    auto pdf = documents::read_pdf_text(bytes);
    if (!pdf) return std::move(pdf).take_error();
    return ReadAttachment{"document", "application/pdf",
                          std::to_string(pdf->pages) + " 页，" + about_characters(visible_characters(pdf->text)),
                          std::move(pdf->text)};
}

Error unsupported(std::string_view extension) {
    if (extension == "doc") {
        return make_error("暂不支持旧版 Word 文件（.doc）：请在 Word 里另存为 .docx 后再上传", ErrorCode::kUnsupportedFile);
    }
    return make_error(std::string("暂不支持这种文件，可以上传") + kAcceptedKinds, ErrorCode::kUnsupportedFile);
}

}  // namespace

std::string grouped_number(std::size_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

Result<ReadAttachment> read_attachment(std::string_view file_name, std::string_view bytes) {
    if (bytes.size() > kMaxAttachmentBytes) {
        return make_error("文件超过 20 MB，请压缩或拆分后再上传", ErrorCode::kTooLarge);
    }
    if (bytes.empty()) return make_error("文件是空的，请检查后重新选择", ErrorCode::kCorruptFile);
    const std::string extension = lower_extension(file_name);
    if (extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "webp") {
        return read_image(bytes);
    }
    if (extension == "pdf") return read_pdf(bytes);
    return unsupported(extension);
}

}  // namespace koripan::attachments
