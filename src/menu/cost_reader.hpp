// Reading the owner's cost file: a cost card (one food cost per dish) or
// recipe rows (ingredients with net usage, yield and price), into a food cost
// per portion for each dish. Pure functions; any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"
#include "menu/menu_data.hpp"

namespace koripan::menu {

// Fails only when the workbook holds neither kind of table.
Result<CostData> read_costs(const documents::Workbook& workbook, std::string_view file_name);

// Kilograms in one unit named in a column header: "用量(g)" → 0.001,
// "单价（元/斤）" → 0.5, "(kg)" → 1; `fallback` when it names none.
double header_unit_kg(std::string_view header, double fallback);

}  // namespace koripan::menu
