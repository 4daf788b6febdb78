#include "documents/csv_reader.hpp"

#include <array>

#include "common/utf8.hpp"
#include "documents/cells.hpp"
#include "documents/text_encoding.hpp"

namespace koripan::documents {

namespace {

// The separator that occurs most often, outside quotes, in the first line.
char separator_of(std::string_view text) {
    std::array<std::size_t, 3> counts{};
    constexpr std::array<char, 3> kCandidates{',', '\t', ';'};
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        for (std::size_t i = 0; i < kCandidates.size(); ++i) counts[i] += c == kCandidates[i];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < counts.size(); ++i) {
        if (counts[i] > counts[best]) best = i;
    }
    return kCandidates[best];
}

bool holds_value(const std::vector<Cell>& cells) {
    for (const Cell& cell : cells) {
        if (!trim_unicode_space(cell.text).empty()) return true;
    }
    return false;
}

}  // namespace

Result<Workbook> read_csv(std::string_view bytes) {
    auto text = text_as_utf8(bytes);
    if (!text) return std::move(text).take_error();
    const std::string_view input = *text;
    const char separator = separator_of(input);

    Sheet sheet{.name = "CSV"};
    std::vector<Cell> cells;
    std::string field;
    std::size_t record = 1;
    bool quoted = false;
    bool field_was_quoted = false;
    const auto end_field = [&] {
        cells.push_back(text_cell(std::move(field)));
        field.clear();
        field_was_quoted = false;
    };
    // A record: fields separated by the separator, quoted fields may hold
    // separators, line breaks and doubled quotes ("").
    const auto end_record = [&]() -> bool {
        end_field();
        if (holds_value(cells)) {
            if (sheet.rows.size() == kMaxSpreadsheetRows) return false;
            sheet.rows.push_back(Row{record, std::move(cells)});
        }
        cells.clear();
        ++record;
        return true;
    };
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < input.size() && input[i + 1] == '"')
                field += input[++i];
            else
                quoted = false;
        } else if (c == '"' && field.empty() && !field_was_quoted) {
            quoted = field_was_quoted = true;
        } else if (c == separator) {
            end_field();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
            if (!end_record()) return too_many_rows_error();
        } else {
            field += c;
        }
    }
    if ((!field.empty() || !cells.empty()) && !end_record()) return too_many_rows_error();
    if (sheet.rows.empty()) return make_error("文件里没有任何数据，请检查导出的文件", ErrorCode::kCorruptFile);
    Workbook workbook;
    workbook.sheets.push_back(std::move(sheet));
    return workbook;
}

}  // namespace koripan::documents
