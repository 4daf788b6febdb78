// Reading one data row of a found table: texts and numbers by column, total
// rows, the period in the title rows. Internal to the menu readers.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "documents/spreadsheet.hpp"
#include "menu/columns.hpp"

namespace koripan::menu {

// The trimmed text of `column` in `row`; empty when the table has no such column.
std::string text_at(const documents::Row& row, const FoundTable& table, Column column);

// The number in `column`: absent column or empty cell → `fallback`; a text
// that is not a number → absent.
std::optional<double> number_at(const documents::Row& row, const FoundTable& table, Column column, double fallback);

// "名称（规格）" unless the size is empty or "默认".
std::string dish_name(const std::string& name, const std::string& size);

// A row whose cells hold "合计", "总计" or "小计".
bool is_total_row(const documents::Row& row);

// The first two dates written in the rows above the table's header
// ("【2026/11/01-2026/11/30】"), as ISO dates.
std::optional<std::pair<std::string, std::string>> title_period(const documents::Sheet& sheet, const FoundTable& table);

}  // namespace koripan::menu
