// The text layer of a PDF, page by page, read with poppler. A scan without a
// text layer is refused in Chinese ("未读到文字，可能是扫描件，请拍照上传")
// rather than answered with nothing. Pure function over bytes; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::documents {

inline constexpr const char* kScannedPdfError = "未读到文字，可能是扫描件，请拍照上传";

struct PdfText {
    std::size_t pages = 0;
    std::string text;  // pages separated by a blank line
};

// kCorruptFile for a damaged or password-protected file, kUnsupportedFile
// for one without any text.
Result<PdfText> read_pdf_text(std::string_view bytes);

}  // namespace koripan::documents
