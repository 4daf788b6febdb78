// The fixed catalogue of professional tools, including four that are listed
// but have no implementation yet.
#pragma once

#include <span>
#include <string_view>

#include "common/json.hpp"

namespace koripan::tools {

struct ToolDescriptor {
    std::string_view id;
    std::string_view name;
    std::string_view category;
    std::string_view description;
    std::string_view icon;  // icon name for a caller that shows the catalogue
};

std::span<const ToolDescriptor> tool_catalogue();

// Members in the order id, name, category, description, icon.
Json to_json(const ToolDescriptor& tool);

}  // namespace koripan::tools
