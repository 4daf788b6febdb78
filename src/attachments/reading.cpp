#include "attachments/reading.hpp"

#include "common/utf8.hpp"
#include "documents/docx_text.hpp"
#include "documents/image_info.hpp"
#include "documents/pdf_text.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_encoding.hpp"

namespace koripan::attachments {

namespace {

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
    return ReadAttachment{
        "image", info->media_type, std::to_string(info->width) + "×" + std::to_string(info->height), {}};
}

Result<ReadAttachment> read_pdf(std::string_view bytes) {
    auto pdf = documents::read_pdf_text(bytes);
    if (!pdf) return std::move(pdf).take_error();
    return ReadAttachment{"document", "application/pdf",
                          std::to_string(pdf->pages) + " 页，" + about_characters(visible_characters(pdf->text)),
                          std::move(pdf->text)};
}

std::string table_media_type(const std::string& extension) {
    if (extension == "csv") return "text/csv";
    if (extension == "xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.12";
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}

// Every sheet as a Markdown table under its name, every row: the cut to what
// one question may carry happens when it is sent, and says what it left out.
// The menu analysis reads the owner's files with the same reader.
Result<ReadAttachment> read_table(std::string_view file_name, std::string_view bytes, const std::string& extension) {
    auto workbook = documents::read_spreadsheet(bytes, file_name);
    if (!workbook) return std::move(workbook).take_error();
    // A CSV file has no sheet names: its one sheet goes by the file's.
    const std::string_view csv_name = file_name.substr(0, file_name.size() - extension.size() - 1);
    std::size_t rows = 0;
    std::string text;
    for (const auto& sheet : workbook->sheets) {
        rows += sheet.rows.size();
        if (!text.empty()) text += '\n';
        text += "### 工作表：";
        text += extension == "csv" ? csv_name : std::string_view(sheet.name);
        text += "\n\n";
        documents::append_sheet_markdown(text, sheet, sheet.rows.size());
    }
    return ReadAttachment{"table", table_media_type(extension),
                          std::to_string(workbook->sheets.size()) + " 个工作表，共 " + grouped_number(rows) + " 行",
                          std::move(text)};
}

Result<ReadAttachment> read_docx(std::string_view bytes) {
    auto markdown = documents::read_docx_markdown(bytes);
    if (!markdown) return std::move(markdown).take_error();
    std::string summary = about_characters(visible_characters(*markdown));
    return ReadAttachment{"document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                          std::move(summary), std::move(*markdown)};
}

// Text never holds a NUL byte outside UTF-16; a program or a picture renamed
// to .txt does.
bool looks_binary(std::string_view bytes) {
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    return !utf16 && bytes.find('\0') != std::string_view::npos;
}

Result<ReadAttachment> read_plain_text(std::string_view bytes, const std::string& extension) {
    if (looks_binary(bytes)) {
        return make_error("这个文件不是文字文件，无法读取：请上传 TXT 或 MD 文本", ErrorCode::kCorruptFile);
    }
    auto text = documents::text_as_utf8(bytes);
    if (!text) {
        return make_error("无法识别文件的文字编码（既不是 UTF-8 也不是 GBK）：请用记事本另存为 UTF-8 编码后再上传",
                          ErrorCode::kCorruptFile);
    }
    if (trim_unicode_space(*text).empty()) return make_error("文件是空的，请检查后重新选择", ErrorCode::kCorruptFile);
    std::string summary = about_characters(visible_characters(*text));
    return ReadAttachment{"document", extension == "md" ? "text/markdown" : "text/plain", std::move(summary),
                          std::move(*text)};
}

Error unsupported(std::string_view extension) {
    if (extension == "doc") {
        return make_error("暂不支持旧版 Word 文件（.doc）：请在 Word 里另存为 .docx 后再上传",
                          ErrorCode::kUnsupportedFile);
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
    const std::string extension = documents::lower_extension(file_name);
    if (extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "webp") {
        return read_image(bytes);
    }
    if (extension == "pdf") return read_pdf(bytes);
    if (extension == "xlsx" || extension == "xlsm" || extension == "csv" || extension == "xls") {
        return read_table(file_name, bytes, extension);
    }
    if (extension == "docx") return read_docx(bytes);
    if (extension == "txt" || extension == "md") return read_plain_text(bytes, extension);
    return unsupported(extension);
}

}  // namespace koripan::attachments
