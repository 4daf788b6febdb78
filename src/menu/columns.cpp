#include "menu/columns.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace koripan::menu {

namespace {

using namespace std::string_view_literals;

constexpr std::array kDishNames{"菜品名称"sv, "品项名称"sv, "商品名称"sv, "商品名"sv, "菜名"sv, "菜品"sv};
constexpr std::array kSizeNames{"规格"sv, "商品规格"sv, "菜品规格"sv};
constexpr std::array kCategoryNames{"菜品大类"sv, "大类"sv, "分类"sv, "菜品分类"sv, "类别"sv};
constexpr std::array kQuantityNames{"销售数量"sv, "数量"sv, "商品销量"sv, "出品数量"sv, "销量"sv};
constexpr std::array kFreeNames{"赠送数量"sv};
constexpr std::array kReturnedNames{"退菜数量"sv};
constexpr std::array kSalesNames{"销售额"sv, "销售金额"sv, "金额"sv, "商品销售额"sv};
constexpr std::array kDiscountNames{"优惠金额"sv};
constexpr std::array kRevenueNames{"营业收入"sv, "品项收入"sv, "实收金额"sv};
constexpr std::array kUnitPriceNames{"单价"sv, "菜品单价"sv, "商品原价"sv};
constexpr std::array kCostNames{"单份成本"sv, "成本"sv, "菜品成本"sv, "标准成本"sv};
constexpr std::array kIngredientNames{"原料"sv, "原料名称"sv, "食材"sv, "食材名称"sv, "原材料"sv};
constexpr std::array kUsageNames{"净用量"sv, "用量"sv, "净料用量"sv};
constexpr std::array kYieldNames{"出成率"sv, "净料率"sv, "出净率"sv, "得率"sv};
constexpr std::array kIngredientPriceNames{"单价"sv, "进价"sv, "原料单价"sv, "采购单价"sv, "采购价"sv};

constexpr std::array kSalesColumns{
    ColumnNames{Column::kDish, kDishNames},         ColumnNames{Column::kSize, kSizeNames},
    ColumnNames{Column::kCategory, kCategoryNames}, ColumnNames{Column::kQuantity, kQuantityNames},
    ColumnNames{Column::kFree, kFreeNames},         ColumnNames{Column::kReturned, kReturnedNames},
    ColumnNames{Column::kSales, kSalesNames},       ColumnNames{Column::kDiscount, kDiscountNames},
    ColumnNames{Column::kRevenue, kRevenueNames},   ColumnNames{Column::kUnitPrice, kUnitPriceNames},
};
constexpr std::array kCardColumns{
    ColumnNames{Column::kDish, kDishNames},
    ColumnNames{Column::kSize, kSizeNames},
    ColumnNames{Column::kCost, kCostNames},
};
constexpr std::array kRecipeColumns{
    ColumnNames{Column::kDish, kDishNames},
    ColumnNames{Column::kSize, kSizeNames},
    ColumnNames{Column::kIngredient, kIngredientNames},
    ColumnNames{Column::kUsage, kUsageNames},
    ColumnNames{Column::kYield, kYieldNames},
    ColumnNames{Column::kIngredientPrice, kIngredientPriceNames},
};

constexpr std::array kSalesRequired{Column::kDish, Column::kQuantity};
constexpr std::array kSalesAmounts{Column::kRevenue, Column::kSales, Column::kUnitPrice};
constexpr std::array kCardRequired{Column::kDish, Column::kCost};
constexpr std::array kRecipeRequired{Column::kDish, Column::kIngredient, Column::kUsage, Column::kIngredientPrice};

// Header rows sit near the top; a table found further down is not a header.
constexpr std::size_t kHeaderSearchRows = 50;

// The length of the character at `i` when it is kept as it is: a printable
// ASCII one, or a well-formed one of three bytes led by E4–E9 (U+4000–U+9FFF,
// the common Han characters); 0 for any other, which is decoded.
std::size_t plain_character_length(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead > 0x20 && lead < 0x7F) return 1;
    if (lead < 0xE4 || lead > 0xE9 || i + 2 >= text.size()) return 0;
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    return continuation(byte(i + 1)) && continuation(byte(i + 2)) ? 3 : 0;
}

// Full-width ASCII forms (U+FF01–U+FF5E) as ASCII; U+3000 as a space. Stops
// once `max_bytes` are written, for callers that look only at the start.
std::string half_width(std::string_view text, bool keep_space, std::size_t max_bytes = std::string::npos) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (std::size_t i = 0; i < text.size() && out.size() < max_bytes;) {
        // A run of characters kept as they are goes over in one piece.
        std::size_t end = i;
        while (end < text.size() && out.size() + (end - i) < max_bytes) {
            const std::size_t length = plain_character_length(text, end);
            if (length == 0) break;
            end += length;
        }
        if (end > i) {
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const auto [code, length] = decode_code_point(text, i);
        if (code >= 0xFF01 && code <= 0xFF5E)
            out += static_cast<char>(code - 0xFEE0);
        else if (is_unicode_white_space(code)) {
            if (keep_space) out += ' ';
        } else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// "金额（元）" → "金额"; "销售数量 (份)" → "销售数量".
std::string header_key(std::string_view text) {
    const std::string plain = half_width(text, false);
    std::string out;
    int depth = 0;
    for (const char c : plain) {
        if (c == '(' || c == '[')
            ++depth;
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
        else if (depth == 0 && c != ':' && c != '*')
            out += c;
    }
    return out;
}

std::optional<Column> column_named(const TableKind& kind, std::string_view text) {
    const std::string key = header_key(text);
    if (key.empty()) return std::nullopt;
    for (const ColumnNames& names : kind.columns) {
        if (std::find(names.names.begin(), names.names.end(), key) != names.names.end()) return names.column;
    }
    return std::nullopt;
}

const std::string& cell_text(const documents::Row& row, std::size_t column) {
    static const std::string kEmpty;
    return column < row.cells.size() ? row.cells[column].text : kEmpty;
}

// The columns a header of `rows` (one or two) names. In a two-row header the
// lower row names the column ("销售数量" under the group "数量"), unless it
// names nothing there and the upper row does ("菜品名称" over an empty cell).
FoundTable header_at(const documents::Sheet& sheet, std::size_t first, std::size_t rows, const TableKind& kind) {
    FoundTable table{.header = first, .header_rows = rows};
    std::size_t width = 0;
    for (std::size_t r = first; r < first + rows; ++r) width = std::max(width, sheet.rows[r].cells.size());
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t r = first + rows; r-- > first;) {
            const std::string& text = cell_text(sheet.rows[r], c);
            const auto column = column_named(kind, text);
            if (!column) continue;
            const auto index = static_cast<std::size_t>(*column);
            if (!table.at[index]) {
                table.at[index] = c;
                table.header_text[index] = std::string(trim_unicode_space(text));
            }
            break;
        }
    }
    return table;
}

std::size_t recognised(const FoundTable& table) {
    return static_cast<std::size_t>(
        std::count_if(table.at.begin(), table.at.end(), [](const auto& at) { return at.has_value(); }));
}

bool satisfies(const FoundTable& table, const TableKind& kind) {
    const bool all =
        std::all_of(kind.all_of.begin(), kind.all_of.end(), [&](Column c) { return table[c].has_value(); });
    const bool one = kind.one_of.empty() || std::any_of(kind.one_of.begin(), kind.one_of.end(),
                                                        [&](Column c) { return table[c].has_value(); });
    return all && one;
}

std::string first_name(const TableKind& kind, Column column) {
    for (const ColumnNames& names : kind.columns) {
        if (names.column == column) return std::string(names.names.front());
    }
    return {};
}

// "菜品名称（或 品项名称、商品名称…）"
std::string needed_text(const TableKind& kind) {
    const auto alternatives = [&kind](Column column) {
        for (const ColumnNames& names : kind.columns) {
            if (names.column != column) continue;
            std::string text(names.names.front());
            if (names.names.size() > 1) {
                text += "（或 ";
                for (std::size_t i = 1; i < names.names.size(); ++i)
                    text += (i > 1 ? "、" : "") + std::string(names.names[i]);
                text += "）";
            }
            return text;
        }
        return std::string();
    };
    std::string text;
    for (const Column column : kind.all_of) text += (text.empty() ? "" : "、") + alternatives(column);
    if (!kind.one_of.empty()) {
        std::string any;
        for (const Column column : kind.one_of) any += (any.empty() ? "" : "/") + first_name(kind, column);
        text += "，以及 " + any + " 之一";
    }
    return text;
}

std::string found_text(const documents::Sheet& sheet, std::size_t row) {
    std::string text;
    std::size_t listed = 0;
    for (const documents::Cell& cell : sheet.rows[row].cells) {
        const std::string_view name = trim_unicode_space(cell.text);
        if (name.empty() || cell.number) continue;
        if (++listed > 12) {
            text += " …";
            break;
        }
        text += (text.empty() ? "" : "、") + std::string(utf8_prefix(name, 20));
    }
    return text.empty() ? "（没有文字列名）" : text;
}

}  // namespace

const TableKind& sales_table() {
    static const TableKind kind{"菜品销售表", kSalesColumns, kSalesRequired, kSalesAmounts};
    return kind;
}

const TableKind& cost_card_table() {
    static const TableKind kind{"成本卡", kCardColumns, kCardRequired, {}};
    return kind;
}

const TableKind& recipe_table() {
    static const TableKind kind{"配方表", kRecipeColumns, kRecipeRequired, {}};
    return kind;
}

Result<FoundTable> find_table(const documents::Workbook& workbook, std::span<const TableKind* const> kinds,
                              std::string_view file_name) {
    std::optional<FoundTable> best;
    // The row naming the most columns of any kind, for the error.
    std::size_t likeliest_count = 0;
    std::optional<std::pair<std::size_t, std::size_t>> likeliest;
    for (std::size_t s = 0; s < workbook.sheets.size(); ++s) {
        const documents::Sheet& sheet = workbook.sheets[s];
        // Where no row names a known column, the first row shows what the file holds.
        if (!likeliest && !sheet.rows.empty()) likeliest = {s, 0};
        const std::size_t rows = std::min(sheet.rows.size(), kHeaderSearchRows);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                FoundTable table = header_at(sheet, r, 1, *kinds[k]);
                // Two rows only when each names columns the other does not: a title or
                // period line above a one-row header is no group row of it.
                if (r + 1 < sheet.rows.size()) {
                    FoundTable two_rows = header_at(sheet, r, 2, *kinds[k]);
                    const std::size_t lower_alone = recognised(header_at(sheet, r + 1, 1, *kinds[k]));
                    if (recognised(two_rows) > std::max(recognised(table), lower_alone)) table = std::move(two_rows);
                }
                table.sheet = s;
                table.kind = k;
                const std::size_t count = recognised(table);
                if (count > likeliest_count) {
                    likeliest_count = count;
                    likeliest = {s, r};
                }
                if (satisfies(table, *kinds[k]) && (!best || count > recognised(*best))) best = std::move(table);
            }
        }
    }
    if (best) return *best;

    std::string needed;
    for (const TableKind* kind : kinds) {
        needed += (needed.empty() ? "" : "；或") + std::string(kind->description) + "需要：" + needed_text(*kind);
    }
    std::string found = "（表中没有任何内容）";
    if (likeliest) {
        const auto [s, r] = *likeliest;
        found = "工作表「" + workbook.sheets[s].name + "」第 " + std::to_string(workbook.sheets[s].rows[r].number) +
                " 行：" + found_text(workbook.sheets[s], r);
    }
    std::string looked_for;
    for (const TableKind* kind : kinds) looked_for += (looked_for.empty() ? "" : "或") + std::string(kind->description);
    return make_error("在「" + std::string(file_name) + "」中没有找到" + looked_for + "。找到的列：" + found + "。" +
                          needed + "。请确认上传的是正确的导出文件，或把列名改成上面的名称之一",
                      ErrorCode::kInvalidArgument);
}

std::string dish_key(std::string_view name) { return half_width(name, false); }

bool is_total_label(std::string_view text) {
    constexpr std::array kTotals{"合计"sv, "总计"sv, "小计"sv};
    // Every row is asked: only the start of its key is built.
    const std::string start = half_width(text, false, kTotals.front().size());
    return std::any_of(kTotals.begin(), kTotals.end(),
                       [&start](std::string_view total) { return start.starts_with(total); });
}

}  // namespace koripan::menu
