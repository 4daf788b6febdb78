// Finding the owner's table inside a workbook as the POS or the cost sheet
// exports it: title and filter rows above, a header of one or two rows whose
// column names are matched against synonyms (spaces, full-width forms and
// bracketed units ignored). Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "documents/spreadsheet.hpp"

namespace koripan::menu {

enum class Column {
    kDish,
    kSize,
    kCategory,
    kQuantity,
    kFree,
    kReturned,
    kSales,
    kDiscount,
    kRevenue,
    kUnitPrice,
    kCost,
    kIngredient,
    kUsage,
    kYield,
    kIngredientPrice,
    kCount
};

// A column's names as exports write them; the first is the one shown.
struct ColumnNames {
    Column column;
    std::span<const std::string_view> names;
};

// What a table must hold: every column of `all_of`, and one of `one_of`
// (when not empty).
struct TableKind {
    std::string_view description;  // "菜品销售表"
    std::span<const ColumnNames> columns;
    std::span<const Column> all_of;
    std::span<const Column> one_of;
};

const TableKind& sales_table();
const TableKind& cost_card_table();
const TableKind& recipe_table();

struct FoundTable {
    std::size_t sheet = 0;
    std::size_t header = 0;       // index into the sheet's rows of the header's first row
    std::size_t header_rows = 1;  // 1 or 2
    std::size_t kind = 0;         // index into the kinds searched
    std::array<std::optional<std::size_t>, static_cast<std::size_t>(Column::kCount)> at{};
    std::array<std::string, static_cast<std::size_t>(Column::kCount)> header_text{};  // as written

    std::optional<std::size_t> operator[](Column column) const { return at[static_cast<std::size_t>(column)]; }
    const std::string& text(Column column) const { return header_text[static_cast<std::size_t>(column)]; }
    std::size_t first_data_row() const { return header + header_rows; }
};

// The best table of any of `kinds` in the workbook (most recognised columns;
// the earlier sheet and row on a tie). The error lists the columns the
// likeliest header row holds and the ones a table needs.
Result<FoundTable> find_table(const documents::Workbook& workbook, std::span<const TableKind* const> kinds,
                              std::string_view file_name);

// The key two dish names are compared by: no white space, full-width ASCII
// forms as half-width ("宫保鸡丁 （大份）" and "宫保鸡丁(大份)" agree).
std::string dish_key(std::string_view name);

// A total row's label ("合计", "总计：", "小计(热菜)"): never a dish.
bool is_total_label(std::string_view text);

}  // namespace koripan::menu
