// What the XLSX and CSV readers share: the shape of a cell from a number or a
// text, the row budget, and the limit errors. Internal to this module.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"

namespace koripan::documents {

// A number as Excel shows it (15 significant digits, no trailing zeros).
std::string number_text(double value);

Cell number_cell(double value);
// A text cell; its number when the text stands for one ("¥1,234.50").
Cell text_cell(std::string text);

Error too_many_rows_error();
Error file_too_large_error();

}  // namespace koripan::documents
