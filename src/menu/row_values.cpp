#include "menu/row_values.hpp"

#include <regex>

#include "common/utf8.hpp"

namespace koripan::menu {

std::string text_at(const documents::Row& row, const FoundTable& table, Column column) {
    const auto at = table[column];
    if (!at || *at >= row.cells.size()) return {};
    return std::string(trim_unicode_space(row.cells[*at].text));
}

std::optional<double> number_at(const documents::Row& row, const FoundTable& table, Column column, double fallback) {
    const auto at = table[column];
    if (!at || *at >= row.cells.size()) return fallback;
    const documents::Cell& cell = row.cells[*at];
    // A cell that holds a number is never blank.
    if (cell.number) return cell.number;
    return trim_unicode_space(cell.text).empty() ? std::optional<double>(fallback) : std::nullopt;
}

std::string dish_name(const std::string& name, const std::string& size) {
    if (size.empty() || size == "默认") return name;
    return name + "（" + size + "）";
}

bool is_total_row(const documents::Row& row) {
    for (const documents::Cell& cell : row.cells) {
        // The label is read without white space anywhere: no trimming first.
        if (!cell.number && is_total_label(cell.text)) return true;
    }
    return false;
}

std::optional<std::pair<std::string, std::string>> title_period(const documents::Sheet& sheet,
                                                                const FoundTable& table) {
    // 年 and 月 are three bytes each: alternatives, not members of a byte class.
    static const std::regex kDate(R"((20\d\d)\s*(?:[-/.]|年)\s*(\d{1,2})\s*(?:[-/.]|月)\s*(\d{1,2}))");
    std::vector<std::string> dates;
    for (std::size_t r = 0; r < table.header && dates.size() < 2; ++r) {
        for (const documents::Cell& cell : sheet.rows[r].cells) {
            for (auto match = std::sregex_iterator(cell.text.begin(), cell.text.end(), kDate);
                 match != std::sregex_iterator() && dates.size() < 2; ++match) {
                const auto two = [](const std::string& digits) { return digits.size() == 1 ? "0" + digits : digits; };
                dates.push_back((*match)[1].str() + "-" + two((*match)[2].str()) + "-" + two((*match)[3].str()));
            }
        }
    }
    if (dates.empty()) return std::nullopt;
    return std::pair{dates.front(), dates.back()};
}

}  // namespace koripan::menu
