#include "menu/sales_reader.hpp"

#include <array>

#include "common/error_text.hpp"
#include "menu/row_values.hpp"

namespace koripan::menu {

namespace {

constexpr std::size_t kEchoedChars = 30;

struct RowFigures {
    double quantity = 0;
    double free = 0;
    double returned = 0;
    double revenue = 0;
};

// The row's figures, or why they cannot be used.
Result<RowFigures> figures_of(const documents::Row& row, const FoundTable& table) {
    const auto number = [&](Column column) -> Result<double> {
        const auto value = number_at(row, table, column, 0);
        if (value) return *value;
        return make_error("「" + table.text(column) + "」不是数字：" +
                          capped_echo(text_at(row, table, column), kEchoedChars));
    };
    if (text_at(row, table, Column::kQuantity).empty())
        return make_error("没有「" + table.text(Column::kQuantity) + "」");
    RowFigures figures;
    for (auto [column, target] :
         std::array{std::pair{Column::kQuantity, &figures.quantity}, std::pair{Column::kFree, &figures.free},
                    std::pair{Column::kReturned, &figures.returned}}) {
        auto value = number(column);
        if (!value) return std::move(value).take_error();
        *target = *value;
    }
    // Revenue: what the shop took in when the export says so, else sales less
    // discounts, else the paid portions at the list price.
    if (table[Column::kRevenue]) {
        auto revenue = number(Column::kRevenue);
        if (!revenue) return std::move(revenue).take_error();
        figures.revenue = *revenue;
    } else if (table[Column::kSales]) {
        auto sales = number(Column::kSales);
        if (!sales) return std::move(sales).take_error();
        auto discount = number(Column::kDiscount);
        if (!discount) return std::move(discount).take_error();
        figures.revenue = *sales - *discount;
    } else {
        auto price = number(Column::kUnitPrice);
        if (!price) return std::move(price).take_error();
        figures.revenue = *price * (figures.quantity - figures.free - figures.returned);
    }
    return figures;
}

void merge_period(SalesData& data, const std::optional<std::pair<std::string, std::string>>& period) {
    if (!period) return;
    if (!data.period) {
        data.period = period;
        return;
    }
    data.period->first = std::min(data.period->first, period->first);
    data.period->second = std::max(data.period->second, period->second);
}

}  // namespace

Result<void> add_sales(SalesData& data, const documents::Workbook& workbook, std::string_view file_name) {
    const std::array<const TableKind*, 1> kinds{&sales_table()};
    auto found = find_table(workbook, kinds, file_name);
    if (!found) return std::move(found).take_error();
    const FoundTable& table = *found;
    const documents::Sheet& sheet = workbook.sheets[table.sheet];
    merge_period(data, title_period(sheet, table));

    const std::string file(file_name);
    const std::string header_key = dish_key(table.text(Column::kDish));
    std::size_t rows_read = 0;
    for (std::size_t r = table.first_data_row(); r < sheet.rows.size(); ++r) {
        const documents::Row& row = sheet.rows[r];
        const auto skip = [&](std::string reason) { data.skipped.push_back({file, row.number, std::move(reason)}); };
        if (is_total_row(row)) {
            skip("合计行，不是菜品");
            continue;
        }
        const std::string name = text_at(row, table, Column::kDish);
        if (name.empty()) {
            skip("没有「" + table.text(Column::kDish) + "」");
            continue;
        }
        std::string base_key = dish_key(name);
        if (base_key == header_key) {
            skip("重复的表头行");
            continue;
        }
        auto figures = figures_of(row, table);
        if (!figures) {
            skip(figures.error());
            continue;
        }
        std::string full_name = dish_name(name, text_at(row, table, Column::kSize));
        const auto [position, added] =
            data.index.try_emplace(full_name == name ? base_key : dish_key(full_name), data.dishes.size());
        if (added) {
            data.dishes.push_back(DishSales{.name = std::move(full_name),
                                            .base_key = std::move(base_key),
                                            .file_name = file,
                                            .first_row = row.number});
        }
        DishSales& dish = data.dishes[position->second];
        if (dish.category.empty()) dish.category = text_at(row, table, Column::kCategory);
        dish.quantity += figures->quantity;
        dish.free += figures->free;
        dish.returned += figures->returned;
        dish.revenue += figures->revenue;
        ++rows_read;
    }
    data.sources.push_back(SourceTable{file, sheet.name, sheet.rows[table.first_data_row() - 1].number, rows_read});
    return {};
}

}  // namespace koripan::menu
