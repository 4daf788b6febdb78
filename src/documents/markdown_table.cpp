#include <algorithm>

#include "documents/spreadsheet.hpp"

namespace koripan::documents {

namespace {

// A cell's text on one line, with the table's own separator escaped.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '|') out += "\\|";
        else if (c == '\n' || c == '\r') out += ' ';
        else out += c;
    }
    return out;
}

void append_row(std::string& out, const Row& row, std::size_t columns) {
    out += '|';
    for (std::size_t column = 0; column < columns; ++column) {
        out += ' ';
        if (column < row.cells.size()) out += escaped(row.cells[column].text);
        out += " |";
    }
    out += '\n';
}

}  // namespace

std::string sheet_markdown(const Sheet& sheet, std::size_t max_rows) {
    if (sheet.rows.empty()) return "（空表）\n";
    const std::size_t shown = std::min(sheet.rows.size(), max_rows + 1);
    std::size_t columns = 1;
    for (std::size_t i = 0; i < shown; ++i) columns = std::max(columns, sheet.rows[i].cells.size());

    std::string out;
    append_row(out, sheet.rows.front(), columns);
    out += '|';
    for (std::size_t column = 0; column < columns; ++column) out += " --- |";
    out += '\n';
    for (std::size_t i = 1; i < shown; ++i) append_row(out, sheet.rows[i], columns);
    if (sheet.rows.size() > shown) {
        out += "\n（另有 " + std::to_string(sheet.rows.size() - shown) + " 行未列出）\n";
    }
    return out;
}

}  // namespace koripan::documents
