// Test and benchmark helper: small XLSX files built in memory with libzip, so
// fixtures show their layout in the test itself. Cells whose text is a plain
// number are written as numbers, other texts as shared strings.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace koripan::testing {

struct XlsxSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;  // row 1 first; "" leaves a cell out
    std::vector<std::string> merged = {};        // ranges such as "B1:C1"
};

// A workbook with these sheets.
std::string xlsx_file(const std::vector<XlsxSheet>& sheets);

// A zip holding exactly these parts (name, content), for malformed workbooks.
std::string zip_file(const std::vector<std::pair<std::string, std::string>>& parts);

// A zip whose one part `name` inflates to `size` spaces, generated while it
// is compressed (no buffer of that size).
std::string zip_of_spaces(const std::string& name, std::size_t size);

// The XML of one worksheet part.
std::string worksheet_xml(const XlsxSheet& sheet, std::vector<std::string>& shared_strings);

}  // namespace koripan::testing
