// The `request` argument of `analyze_menu`, decoded: each file given inline
// as {fileName, dataBase64} or as {attachmentId}, a file the owner attached
// in a conversation; then the attachments fetched into the files the analysis
// reads. Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "menu/analysis.hpp"

namespace koripan::menu {

struct AttachmentSource {
    std::string id;
};

using MenuSource = std::variant<MenuFile, AttachmentSource>;

struct MenuSources {
    std::vector<MenuSource> sales;
    std::optional<MenuSource> costs;
    std::optional<double> default_cost_rate;
};

Result<MenuSources> decode_menu_request(const Json& request);

// The stored file of an attachment id, or why there is none.
using AttachmentFetcher = std::function<Result<MenuFile>(const std::string& id)>;

// Each {attachmentId} source replaced by its file; the first that cannot be
// fetched is the error.
Result<MenuRequest> fetch_sources(MenuSources sources, const AttachmentFetcher& fetch);

}  // namespace koripan::menu
