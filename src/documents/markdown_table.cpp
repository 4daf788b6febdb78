#include <algorithm>

#include "documents/spreadsheet.hpp"

namespace koripan::documents {

namespace {

bool is_special(char c) { return c == '|' || c == '\n' || c == '\r'; }

// A cell's text on one line, with the table's own separator escaped.
void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        // Byte by byte: find_first_of would search the set once per byte.
        const std::size_t special =
            static_cast<std::size_t>(std::find_if(text.begin() + start, text.end(), is_special) - text.begin());
        out.append(text, start, special - start);
        if (special == text.size()) break;
        out += text[special] == '|' ? std::string_view("\\|") : std::string_view(" ");
        start = special + 1;
    }
}

void append_row(std::string& out, const Row& row, std::size_t columns) {
    out += '|';
    for (std::size_t column = 0; column < columns; ++column) {
        out += ' ';
        if (column < row.cells.size()) append_escaped(out, row.cells[column].text);
        out += " |";
    }
    out += '\n';
}

// The table's length when no cell needs escaping: "| " and " |" around every
// cell's text, a line break per row and the separator line.
std::size_t unescaped_size(const Sheet& sheet, std::size_t shown, std::size_t columns) {
    std::size_t size = (shown + 1) * (2 + 3 * columns) + 6 * columns;
    for (std::size_t i = 0; i < shown; ++i) {
        for (const Cell& cell : sheet.rows[i].cells) size += cell.text.size();
    }
    return size;
}

}  // namespace

void append_sheet_markdown(std::string& out, const Sheet& sheet, std::size_t max_rows) {
    if (sheet.rows.empty()) {
        out += "（空表）\n";
        return;
    }
    const std::size_t shown = std::min(sheet.rows.size(), max_rows + 1);
    std::size_t columns = 1;
    for (std::size_t i = 0; i < shown; ++i) columns = std::max(columns, sheet.rows[i].cells.size());

    out.reserve(out.size() + unescaped_size(sheet, shown, columns) + 64);
    append_row(out, sheet.rows.front(), columns);
    out += '|';
    for (std::size_t column = 0; column < columns; ++column) out += " --- |";
    out += '\n';
    for (std::size_t i = 1; i < shown; ++i) append_row(out, sheet.rows[i], columns);
    if (sheet.rows.size() > shown) {
        out += "\n（另有 " + std::to_string(sheet.rows.size() - shown) + " 行未列出）\n";
    }
}

std::string sheet_markdown(const Sheet& sheet, std::size_t max_rows) {
    std::string out;
    append_sheet_markdown(out, sheet, max_rows);
    return out;
}

}  // namespace koripan::documents
