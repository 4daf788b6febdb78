#include "menu/analysis.hpp"

#include <algorithm>
#include <cmath>

#include "documents/spreadsheet.hpp"
#include "menu/columns.hpp"
#include "menu/cost_reader.hpp"
#include "menu/matrix.hpp"
#include "menu/sales_reader.hpp"
#include "tools/reference_cards.hpp"

namespace koripan::menu {

namespace {

constexpr std::size_t kMaxSalesFiles = 10;

struct AnalysedDish {
    const DishSales* sales;
    double paid;
    double food_cost;
    CostSource source;
};

std::string_view cost_source_name(CostSource source) {
    switch (source) {
        case CostSource::kCard: return "card";
        case CostSource::kRecipe: return "recipe";
        case CostSource::kRate: return "rate";
    }
    return "card";
}

// "12" rather than "12.000000".
std::string count_text(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

Result<documents::Workbook> read_file(const MenuFile& file) {
    auto workbook = documents::read_spreadsheet(file.bytes, file.file_name);
    if (!workbook) {
        Error error = std::move(workbook).take_error();
        error.text = "「" + file.file_name + "」" + error.text;
        return error;
    }
    return workbook;
}

Json skipped_json(const SkippedRow& row) {
    return Json{{"fileName", row.file_name}, {"row", row.row}, {"reason", row.reason}};
}

Json source_json(const SourceTable& source) {
    return Json{{"fileName", source.file_name},
                {"sheet", source.sheet},
                {"headerRow", source.header_row},
                {"rowsRead", source.rows_read}};
}

const DishCost* cost_for(CostData* costs, const DishSales& dish, std::vector<bool>& used) {
    if (costs == nullptr) return nullptr;
    // The sized name first; a card that lists the dish without sizes covers every size.
    for (const std::string& key : {dish_key(dish.name), dish.base_key}) {
        const auto found = costs->index.find(key);
        if (found != costs->index.end()) {
            used[found->second] = true;
            return &costs->costs[found->second];
        }
    }
    return nullptr;
}

}  // namespace

Result<Json> analyze_menu(const MenuRequest& request) {
    if (request.sales.empty())
        return make_error("请至少上传一个菜品销售表（收银系统导出的 .xlsx 或 .csv）", ErrorCode::kInvalidArgument);
    if (request.sales.size() > kMaxSalesFiles) {
        return make_error("一次最多分析 " + std::to_string(kMaxSalesFiles) + " 个销售文件",
                          ErrorCode::kInvalidArgument);
    }
    const auto rate = request.default_cost_rate;
    if (rate && !(*rate > 0 && *rate < 1)) {
        return make_error("默认成本率应在 0 到 1 之间（0.35 表示 35%）", ErrorCode::kInvalidArgument);
    }

    SalesData sales;
    for (const MenuFile& file : request.sales) {
        auto workbook = read_file(file);
        if (!workbook) return std::move(workbook).take_error();
        if (auto added = add_sales(sales, *workbook, file.file_name); !added) return std::move(added).take_error();
    }
    std::optional<CostData> costs;
    if (request.costs) {
        auto workbook = read_file(*request.costs);
        if (!workbook) return std::move(workbook).take_error();
        auto read = read_costs(*workbook, request.costs->file_name);
        if (!read) return std::move(read).take_error();
        costs = std::move(*read);
    }

    std::vector<SkippedRow> skipped = std::move(sales.skipped);
    if (costs) skipped.insert(skipped.end(), costs->skipped.begin(), costs->skipped.end());
    std::vector<bool> used(costs ? costs->costs.size() : 0, false);
    std::vector<AnalysedDish> analysed;
    for (const DishSales& dish : sales.dishes) {
        const double paid = dish.quantity - dish.free - dish.returned;
        if (paid <= 0) {
            skipped.push_back({dish.file_name, dish.first_row,
                               "实付份数不大于 0（销售 " + count_text(dish.quantity) + " − 赠送 " +
                                   count_text(dish.free) + " − 退菜 " + count_text(dish.returned) + "），不参与分析：" +
                                   dish.name});
            continue;
        }
        const double average_price = dish.revenue / paid;
        if (const DishCost* cost = cost_for(costs ? &*costs : nullptr, dish, used)) {
            analysed.push_back({&dish, paid, cost->cost, cost->source});
        } else if (rate) {
            analysed.push_back({&dish, paid, *rate * average_price, CostSource::kRate});
        } else {
            skipped.push_back({dish.file_name, dish.first_row,
                               std::string(costs ? "没有成本：成本文件中没有这道菜" : "没有成本：没有上传成本文件") +
                                   "，也没有填写默认成本率，不参与分析：" + dish.name});
        }
    }
    std::sort(analysed.begin(), analysed.end(),
              [](const AnalysedDish& a, const AnalysedDish& b) { return a.sales->revenue > b.sales->revenue; });

    std::vector<DishFigures> figures;
    double total_quantity = 0;
    double total_revenue = 0;
    for (const AnalysedDish& dish : analysed) {
        figures.push_back({dish.paid, dish.sales->revenue / dish.paid - dish.food_cost});
        total_quantity += dish.paid;
        total_revenue += dish.sales->revenue;
    }
    const Cuts cuts = kasavana_smith_cuts(figures);
    const SortedJson matrix = tools::menu_matrix().at("matrix");

    Json dishes = Json::array();
    for (std::size_t i = 0; i < analysed.size(); ++i) {
        const AnalysedDish& dish = analysed[i];
        const double share = dish.paid / total_quantity;
        const bool popular = share >= cuts.popularity_share;
        const bool high_margin = figures[i].contribution_margin >= cuts.contribution_margin;
        const std::string key(quadrant_key(high_margin, popular));
        dishes.push_back(Json{
            {"name", dish.sales->name},
            {"category", dish.sales->category},
            {"quantity", dish.paid},
            {"revenue", dish.sales->revenue},
            {"avgPrice", dish.sales->revenue / dish.paid},
            {"foodCost", dish.food_cost},
            {"costSource", cost_source_name(dish.source)},
            {"contributionMargin", figures[i].contribution_margin},
            {"popularityShare", share},
            {"highPopularity", popular},
            {"highMargin", high_margin},
            {"quadrant", key},
            {"label", matrix.at(key).at("quadrant")},
        });
    }

    Json sources = Json::array();
    for (const SourceTable& source : sales.sources) sources.push_back(source_json(source));
    if (costs && costs->source) sources.push_back(source_json(*costs->source));
    Json unmatched = Json::array();
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) unmatched.push_back(costs->costs[i].name);
    }
    Json skipped_rows = Json::array();
    for (const SkippedRow& row : skipped) skipped_rows.push_back(skipped_json(row));
    const bool any = !analysed.empty();
    return Json{
        {"period", sales.period ? Json::array({sales.period->first, sales.period->second}) : Json(nullptr)},
        {"sources", std::move(sources)},
        {"dishes", std::move(dishes)},
        {"thresholds", Json{{"popularityShare", any ? Json(cuts.popularity_share) : Json(nullptr)},
                            {"contributionMargin", any ? Json(cuts.contribution_margin) : Json(nullptr)}}},
        {"totals", Json{{"quantity", total_quantity}, {"revenue", total_revenue}}},
        {"unmatchedCosts", std::move(unmatched)},
        {"skipped", std::move(skipped_rows)},
    };
}

}  // namespace koripan::menu
