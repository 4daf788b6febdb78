// The text of a Word document (.docx) as Markdown: paragraphs in order,
// headings marked with "#", list items with "- ", tables as Markdown tables.
// Read with libzip and libxml2 through the zip part reader, under the same
// zip-bomb budget as workbooks. Pure function over bytes; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::documents {

// kCorruptFile for a file that is not a Word document, kTooLarge past the
// inflated budget, kUnsupportedFile for a document without any text.
Result<std::string> read_docx_markdown(std::string_view bytes);

}  // namespace koripan::documents
