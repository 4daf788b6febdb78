// Menu engineering on the owner's own files: the POS sales export(s) and,
// optionally, a cost file or a default food-cost rate, placed on the
// Kasavana–Smith matrix. The one implementation behind the command, the chat
// tool and the page. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::menu {

struct MenuFile {
    std::string file_name;
    std::string bytes;
};

struct MenuRequest {
    std::vector<MenuFile> sales;  // dine-in and delivery exports are merged by dish name
    std::optional<MenuFile> costs;
    std::optional<double> default_cost_rate;  // 0.35 = 35 % of the average price
};

// {period, sources, dishes, thresholds, totals, unmatchedCosts, skipped}.
// Fails when a file cannot be read or holds no recognisable table, or the
// request itself is unsound (no sales file, a rate outside (0, 1)).
Result<Json> analyze_menu(const MenuRequest& request);

}  // namespace koripan::menu
