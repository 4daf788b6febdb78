// Office Open XML workbooks (.xlsx, .xlsm), read with libzip and libxml2's
// streaming (SAX) parser: shared and inline strings, numbers, merged ranges,
// every worksheet. Internal to this module.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"

namespace koripan::documents {

Result<Workbook> read_xlsx(std::string_view bytes);

}  // namespace koripan::documents
