// The owner's spreadsheets (XLSX and CSV) read into one plain shape: sheets of
// rows of cells, each cell its text and, where it holds one, its number. The
// reader refuses what it cannot read safely (legacy .xls, oversized files,
// zip bombs, malformed parts) with an error value, never a crash or a hang.
// Pure functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace koripan::documents {

inline constexpr std::size_t kMaxSpreadsheetBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxSpreadsheetRows = 200'000;
// All parts of an XLSX together, once inflated; more is taken for a zip bomb.
inline constexpr std::size_t kMaxInflatedBytes = 200 * 1024 * 1024;

struct Cell {
    std::string text;              // as shown (numbers in their shortest form)
    std::optional<double> number;  // numbers, and texts such as "¥1,234.50" or "35%" (0.35)
};

struct Row {
    std::size_t number = 0;   // 1-based, as the owner sees it in Excel
    std::vector<Cell> cells;  // column A first; gaps are empty cells
};

// A rectangle of merged cells, 0-based and inclusive.
struct MergedRange {
    std::size_t first_row, first_column, last_row, last_column;
};

struct Sheet {
    std::string name;
    std::vector<Row> rows;  // only rows that hold a value, in ascending order
    // Every cell of a merged range carries the value of its top-left cell.
    std::vector<MergedRange> merged;
};

struct Workbook {
    std::vector<Sheet> sheets;  // in the workbook's order; a CSV file is one sheet
};

// Reads `bytes` as the file `file_name` (the extension decides the format;
// without a known one the content does). Errors: kUnsupportedFile (.xls and
// other kinds), kTooLarge (the limits above), kCorruptFile (unreadable or
// empty), each a Chinese text that says what to do.
Result<Workbook> read_spreadsheet(std::string_view bytes, std::string_view file_name);

// The number a cell text stands for: "1234.5", "¥1,234.50", "35%" (0.35),
// "-8", "12元"; absent for any other text.
std::optional<double> parse_number_text(std::string_view text);

// The sheet as a Markdown table: its first row as the header, at most
// `max_rows` rows below it, and a line saying how many were left out.
std::string sheet_markdown(const Sheet& sheet, std::size_t max_rows);
// The same table appended to `out`, which grows once: a large sheet is not
// built apart and copied.
void append_sheet_markdown(std::string& out, const Sheet& sheet, std::size_t max_rows);

// The part of `file_name` after its last dot, in lower case ("xlsx"); empty without a dot.
std::string lower_extension(std::string_view file_name);

}  // namespace koripan::documents
