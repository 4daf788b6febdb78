// What the menu analysis reads from the owner's files: dish sales merged by
// name across files, food costs per dish, and every row it could not use with
// the reason. Plain data; no behaviour.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace koripan::menu {

struct SkippedRow {
    std::string file_name;
    std::size_t row = 0;  // as the owner sees it in Excel
    std::string reason;
};

struct SourceTable {
    std::string file_name;
    std::string sheet;
    std::size_t header_row = 0;  // the header's last row, as in Excel
    std::size_t rows_read = 0;
};

struct DishSales {
    std::string name;      // "名称（规格）" when a size is given
    std::string base_key;  // the name without its size, for a cost card that lists none
    std::string category;
    double quantity = 0;  // as sold, returned lines included (negative)
    double free = 0;
    double returned = 0;
    double revenue = 0;
    std::string file_name;  // where the dish first appears
    std::size_t first_row = 0;
};

struct SalesData {
    std::vector<DishSales> dishes;             // first-seen order
    std::map<std::string, std::size_t> index;  // dish_key → position in `dishes`
    std::vector<SourceTable> sources;
    std::vector<SkippedRow> skipped;
    std::optional<std::pair<std::string, std::string>> period;  // "2026-11-01", "2026-11-30"
};

enum class CostSource { kCard, kRecipe, kRate };

struct DishCost {
    std::string name;
    double cost = 0;  // food cost of one portion, yuan
    CostSource source = CostSource::kCard;
};

struct CostData {
    std::vector<DishCost> costs;
    std::map<std::string, std::size_t> index;  // dish_key → position in `costs`
    std::optional<SourceTable> source;
    std::vector<SkippedRow> skipped;
};

}  // namespace koripan::menu
