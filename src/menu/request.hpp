// The `request` argument of `analyze_menu`, decoded: each file given inline
// as {fileName, dataBase64}; {attachmentId} sources are refused until stored
// attachments exist. Pure functions; any thread.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "menu/analysis.hpp"

namespace koripan::menu {

Result<MenuRequest> decode_menu_request(const Json& request);

}  // namespace koripan::menu
