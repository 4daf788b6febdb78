// The tools that return fixed content and read no parameters.
#pragma once

#include "common/json.hpp"

namespace koripan::tools {

SortedJson location_scorecard();  // "location-scorecard"
SortedJson menu_matrix();         // "menu-matrix"
SortedJson pricing_psychology();  // "pricing-psychology"

}  // namespace koripan::tools
