// Turning the bytes of a text file (a CSV export, an attached TXT or MD) into
// UTF-8. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::documents {

// UTF-8 text of `bytes`: a UTF-8 or UTF-16 byte-order mark decides; else
// well-formed UTF-8 is taken as it is; else GB18030 (a superset of GBK and
// GB2312). kCorruptFile when none of them reads the bytes.
Result<std::string> text_as_utf8(std::string_view bytes);

}  // namespace koripan::documents
