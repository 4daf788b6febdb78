#include "documents/pdf_text.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "common/utf8.hpp"

namespace koripan::documents {

namespace {

void quiet(const std::string&, void*) {}

bool has_visible_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_code_point(text, i);
        if (!is_unicode_white_space(c) && c >= 0x20) return true;
        i += length;
    }
    return false;
}

}  // namespace

Result<PdfText> read_pdf_text(std::string_view bytes) {
    // Poppler's complaints about damaged files would go to standard error.
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) || !bytes.starts_with("%PDF")) {
        return make_error("PDF 文件已损坏，无法读取，请重新导出后再上传", ErrorCode::kCorruptFile);
    }
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) return make_error("PDF 文件已损坏，无法读取，请重新导出后再上传", ErrorCode::kCorruptFile);
    if (document->is_locked()) {
        return make_error("PDF 设有密码，无法读取：请去掉密码后再上传", ErrorCode::kUnsupportedFile);
    }
    PdfText result;
    result.pages = static_cast<std::size_t>(std::max(document->pages(), 0));
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        const std::string text = to_valid_utf8(std::string_view(utf8.data(), utf8.size()));
        if (!has_visible_text(text)) continue;
        if (!result.text.empty()) result.text += "\n\n";
        result.text += trim_unicode_space(text);
    }
    if (result.text.empty()) return make_error(kScannedPdfError, ErrorCode::kUnsupportedFile);
    return result;
}

}  // namespace koripan::documents
