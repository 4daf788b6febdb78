// CSV and tab-separated text exports: UTF-8 (with or without a byte-order
// mark), UTF-16 with a mark, and GB18030/GBK (what delivery platforms and many
// POS back offices write), each turned into one sheet. Internal to this module.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"

namespace koripan::documents {

Result<Workbook> read_csv(std::string_view bytes);

}  // namespace koripan::documents
