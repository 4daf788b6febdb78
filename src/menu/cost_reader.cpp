#include "menu/cost_reader.hpp"

#include <array>

#include "common/error_text.hpp"
#include "menu/row_values.hpp"

namespace koripan::menu {

namespace {

constexpr std::size_t kEchoedChars = 30;
// Recipe sheets write usage in grams and prices per kilogram unless the
// header says otherwise.
constexpr double kDefaultUsageKg = 0.001;
constexpr double kDefaultPriceKg = 1;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string not_a_number(const documents::Row& row, const FoundTable& table, Column column) {
    return "「" + table.text(column) + "」不是数字：" + capped_echo(text_at(row, table, column), kEchoedChars);
}

// 0.8, "80%" and 80 all mean 80 %; an empty cell means nothing is lost.
std::optional<double> yield_of(const documents::Row& row, const FoundTable& table) {
    const auto value = number_at(row, table, Column::kYield, 1);
    if (!value) return std::nullopt;
    const double fraction = *value > 1 && *value <= 100 ? *value / 100 : *value;
    if (fraction <= 0 || fraction > 1) return std::nullopt;
    return fraction;
}

void add_cost(CostData& data, const std::string& name, double cost, CostSource source) {
    const auto [position, added] = data.index.emplace(dish_key(name), data.costs.size());
    if (added) data.costs.push_back(DishCost{name, 0, source});
    data.costs[position->second].cost += cost;
}

void read_card(CostData& data, const documents::Sheet& sheet, const FoundTable& table, const std::string& file) {
    for (std::size_t r = table.first_data_row(); r < sheet.rows.size(); ++r) {
        const documents::Row& row = sheet.rows[r];
        const auto skip = [&](std::string reason) { data.skipped.push_back({file, row.number, std::move(reason)}); };
        const std::string name = dish_name(text_at(row, table, Column::kDish), text_at(row, table, Column::kSize));
        if (is_total_row(row) || name.empty()) continue;  // cost cards carry no sales; nothing is lost here
        const auto cost = number_at(row, table, Column::kCost, -1);
        if (!cost) {
            skip(not_a_number(row, table, Column::kCost));
        } else if (*cost < 0) {
            skip("没有「" + table.text(Column::kCost) + "」：" + name);
        } else if (data.index.contains(dish_key(name))) {
            skip("成本卡中重复的菜品，已用前面一行：" + name);
        } else {
            add_cost(data, name, *cost, CostSource::kCard);
            ++data.source->rows_read;
        }
    }
}

// Cost of a dish = Σ net usage ÷ yield × price, over its ingredient rows. A
// dish's name is often written on its first ingredient only.
void read_recipes(CostData& data, const documents::Sheet& sheet, const FoundTable& table, const std::string& file) {
    const double usage_kg = header_unit_kg(table.text(Column::kUsage), kDefaultUsageKg);
    const double price_kg = header_unit_kg(table.text(Column::kIngredientPrice), kDefaultPriceKg);
    std::string dish;
    for (std::size_t r = table.first_data_row(); r < sheet.rows.size(); ++r) {
        const documents::Row& row = sheet.rows[r];
        const auto skip = [&](std::string reason) { data.skipped.push_back({file, row.number, std::move(reason)}); };
        if (is_total_row(row)) continue;
        const std::string named = dish_name(text_at(row, table, Column::kDish), text_at(row, table, Column::kSize));
        if (!named.empty()) dish = named;
        if (text_at(row, table, Column::kIngredient).empty()) continue;  // a dish's title row
        if (dish.empty()) {
            skip("原料前面没有菜品名称");
            continue;
        }
        const auto usage = number_at(row, table, Column::kUsage, 0);
        const auto price = number_at(row, table, Column::kIngredientPrice, 0);
        const auto yield = yield_of(row, table);
        if (!usage)
            skip(not_a_number(row, table, Column::kUsage));
        else if (!price)
            skip(not_a_number(row, table, Column::kIngredientPrice));
        else if (!yield)
            skip("「" + table.text(Column::kYield) + "」应在 0 到 100% 之间：" + text_at(row, table, Column::kYield));
        else {
            add_cost(data, dish, *usage * usage_kg / *yield * (*price / price_kg), CostSource::kRecipe);
            ++data.source->rows_read;
        }
    }
}

}  // namespace

double header_unit_kg(std::string_view header, double fallback) {
    for (std::string_view kilogram : {"kg", "KG", "Kg", "千克", "公斤"}) {
        if (contains(header, kilogram)) return 1;
    }
    if (contains(header, "斤")) return 0.5;
    if (contains(header, "克") || contains(header, "g") || contains(header, "G")) return 0.001;
    return fallback;
}

Result<CostData> read_costs(const documents::Workbook& workbook, std::string_view file_name) {
    const std::array<const TableKind*, 2> kinds{&cost_card_table(), &recipe_table()};
    auto found = find_table(workbook, kinds, file_name);
    if (!found) return std::move(found).take_error();
    const FoundTable& table = *found;
    const documents::Sheet& sheet = workbook.sheets[table.sheet];
    const std::string file(file_name);
    CostData data;
    data.source = SourceTable{file, sheet.name, sheet.rows[table.first_data_row() - 1].number, 0};
    if (table.kind == 0)
        read_card(data, sheet, table, file);
    else
        read_recipes(data, sheet, table, file);
    return data;
}

}  // namespace koripan::menu
