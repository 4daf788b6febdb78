// The Kasavana–Smith cuts over the dishes analysed: a dish is popular when its
// share of the paid portions is at least 70 % of 1/N, and of high margin when
// its contribution margin is at least the portion-weighted mean. Pure
// functions; any thread.
#pragma once

#include <span>
#include <string_view>

namespace koripan::menu {

struct DishFigures {
    double quantity = 0;  // paid portions, > 0
    double contribution_margin = 0;
};

struct Cuts {
    double popularity_share = 0;
    double contribution_margin = 0;
};

Cuts kasavana_smith_cuts(std::span<const DishFigures> dishes);

// The key of the matrix table: "star", "plowhorse", "puzzle" or "dog".
std::string_view quadrant_key(bool high_margin, bool popular);

}  // namespace koripan::menu
