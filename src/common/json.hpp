// JSON types. `Json` keeps member order as inserted (records are written in
// their declared order); `SortedJson` writes keys in ascending byte order
// (objects built as maps, such as tool results).
#pragma once

#include <nlohmann/json.hpp>

namespace koripan {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

}  // namespace koripan
