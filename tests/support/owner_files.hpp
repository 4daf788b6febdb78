// Small files of the kinds an owner attaches, made in the test: JPEG photos
// (with an EXIF orientation when asked) and PNG screenshots through the image
// libraries, PDFs with a text layer (or none, like a scan), and Word documents.
#pragma once

#include <string>
#include <vector>

namespace koripan::testing {

// A width×height JPEG of noise (so that it does not compress to nothing);
// `orientation` 1..8 adds an EXIF block with that orientation.
std::string jpeg_file(int width, int height, int quality = 90, int orientation = 0);
// A width×height grey PNG.
std::string png_file(int width, int height);
// A PDF with one page per text (ASCII only, as its built-in font reads it);
// an empty text gives a page without any text.
std::string pdf_file(const std::vector<std::string>& page_texts);
// A .docx whose body (word/document.xml inside <w:body>) is `body_xml`,
// written with the "w:" prefix as Word writes it.
std::string docx_file(const std::string& body_xml);

}  // namespace koripan::testing
