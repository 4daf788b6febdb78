#include "menu/matrix.hpp"

namespace koripan::menu {

namespace {
constexpr double kPopularityFactor = 0.7;
}  // namespace

Cuts kasavana_smith_cuts(std::span<const DishFigures> dishes) {
    if (dishes.empty()) return {};
    double portions = 0;
    double margin = 0;
    for (const DishFigures& dish : dishes) {
        portions += dish.quantity;
        margin += dish.quantity * dish.contribution_margin;
    }
    return Cuts{kPopularityFactor / static_cast<double>(dishes.size()), margin / portions};
}

std::string_view quadrant_key(bool high_margin, bool popular) {
    if (high_margin) return popular ? "star" : "plowhorse";
    return popular ? "puzzle" : "dog";
}

}  // namespace koripan::menu
