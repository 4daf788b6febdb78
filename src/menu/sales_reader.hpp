// Reading a POS dish-sales export (summary or one row per order line) into
// dish sales merged by name. Pure functions; any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"
#include "menu/menu_data.hpp"

namespace koripan::menu {

// Adds the sales table of `workbook` to `data`: each dish's rows summed, total
// rows and unusable rows listed in `data.skipped`, the report's period taken
// from the title rows. Fails only when no sales table is found.
Result<void> add_sales(SalesData& data, const documents::Workbook& workbook, std::string_view file_name);

}  // namespace koripan::menu
