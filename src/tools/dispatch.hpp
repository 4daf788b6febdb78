// Running a tool by its id.
#pragma once

#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::tools {

// Runs the tool whose id equals `tool_id` exactly; "工具 '{tool_id}' 不存在"
// for any other id, including catalogue entries without an implementation.
Result<SortedJson> execute_tool(const std::string& tool_id, const Json& params);

}  // namespace koripan::tools
