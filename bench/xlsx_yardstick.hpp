// The yardstick of the spreadsheet benchmarks: a workbook's parts only
// inflated with libzip and parsed by libxml2's SAX parser with handlers that
// do nothing, the least any XLSX reader on these libraries must do.
#pragma once

#include <cstddef>
#include <string>

namespace koripan::bench {

// Inflates and parses every part of `bytes`; answers the inflated size.
std::size_t unzip_and_parse(const std::string& bytes);

}  // namespace koripan::bench
