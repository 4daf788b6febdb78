// `analyze_menu` offered to a chat model when the question carries the
// owner's spreadsheets: the function definition naming those attachments, and
// the running of the model's call through the one analysis, so that the
// figures come from code and never from the model's own arithmetic. The
// outcome's step data holds the analysis and the matrix labels for the
// page's chart. Pure functions apart from `fetch` (which reads history.db:
// run calls on the blocking pool); any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "menu/request.hpp"
#include "tools/model_tools.hpp"

namespace koripan::menu {

inline constexpr std::string_view kMenuToolName = "analyze_menu";

// A spreadsheet the question carries.
struct OfferedSheet {
    std::string id;  // the attachment id
    std::string file_name;
};

// .xlsx, .xlsm and .csv: what a POS back office or a cost card is saved as.
bool is_spreadsheet_name(std::string_view file_name);

// {"type":"function","function":{"name":"analyze_menu",…}}; the parameters
// take the ids of `sheets` only.
Json menu_tool_definition(std::span<const OfferedSheet> sheets);

// Runs a call with the model's `arguments` ({sales: [id…], costs?: id,
// defaultCostRate?}) on `sheets`. Never fails: every fault becomes an outcome.
tools::ToolCallOutcome run_menu_tool_call(std::string_view arguments, std::span<const OfferedSheet> sheets,
                                          const AttachmentFetcher& fetch);

}  // namespace koripan::menu
