/*
 * Tests analyze_menu, which reads POS sales exports (XLSX or CSV, UTF-8 with or without BOM, or
 * GBK) with an optional cost card or recipe table or a default cost rate, and returns per-dish
 * paid portions, revenue, food cost, contribution margin and quadrant, plus thresholds, totals,
 * period, sources and skipped rows with Chinese reasons. gbk and xlsx_file build the input bytes,
 * while expect_dishes and skipped_reasons compare the output. The MenuCommand fixture sends the
 * same analysis through the "analyze_menu" command, with files given as Base64 or as attachment
 * ids that the signed-in account stored in a history service.
 */
#include <gtest/gtest.h>
#include <iostream>

#include <iconv.h>

#include <sstream>
#include <tuple>

#include "common/http_client.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "menu/analysis.hpp"
#include "menu/commands.hpp"
#include "menu/cost_reader.hpp"
#include "support/command_harness.hpp"
#include "support/owner_files.hpp"
#include "support/stored_attachment.hpp"
#include "support/temp_home.hpp"
#include "support/xlsx_builder.hpp"

namespace koripan::menu {
namespace {

using testing::xlsx_file;

// Re-encodes UTF-8 test text as GB18030 through iconv, so that CSV inputs carry real non-UTF-8
// bytes the reader has to detect.
std::string gbk(const std::string& utf8) {
    iconv_t converter = iconv_open("GB18030", "UTF-8");
    // For the ASCII and Chinese text passed here, no character takes more bytes in GB18030 than in
    // UTF-8 (a 3-byte Chinese character becomes 2 bytes), so twice the input size leaves ample
    // room.
    std::string out(utf8.size() * 2, '\0');
    // POSIX iconv takes the input as char** even though it only reads it, hence the const_cast.
    char* in = const_cast<char*>(utf8.data());
    char* at = out.data();
    std::size_t in_left = utf8.size();
    std::size_t out_left = out.size();
    iconv(converter, &in, &in_left, &at, &out_left);
    iconv_close(converter);
    // out_left is the unused space at the end of the buffer, so this trims out to the bytes
    // actually written.
    out.resize(out.size() - out_left);
    return out;
}

// A summary export as POS back offices write it: title and filter rows, a
// two-row header under merged group cells, a size column, a money text, a
// dish with stray spaces, a dish given away entirely, and the total row.
const std::string kSummarySales = xlsx_file({{
    "菜品销售",
    {
        {"菜品销售统计"},
        {"【2026/11/01-2026/11/30】 按 菜品名称+规格"},
        {"菜品名称", "规格", "菜品大类", "数量", "", "", "金额（元）"},
        {"", "", "", "销售数量", "赠送数量", "退菜数量", "销售额", "优惠金额"},
        {"宫保鸡丁", "默认", "热菜", "100", "2", "3", "3800", "200"},
        {"水煮鱼", "大份", "热菜", "20", "", "", "¥1,760.00", "0"},
        {" 拍黄瓜 ", "", "凉菜", "60", "0", "0", "720"},
        {"酸菜鱼", "", "热菜", "50", "", "", "3400"},
        {"炒青菜", "", "素菜", "10", "", "", "180"},
        {"米饭", "", "主食", "10", "10", "", "0"},
        {"合计", "", "", "250", "12", "3", "9860", "200"},
    },
    {"D3:F3", "G3:H3"},
}});

// A cost card in GBK, as many back offices save CSV.
const std::string kCostCard =
    gbk("菜品名称,规格,单份成本\n宫保鸡丁,,12\n水煮鱼,大份,30\n拍黄瓜 ,,3\n酸菜鱼,,20\n炒青菜,,6\n酸辣汤,,5\n");

// One dish the analysis should report, in output order; margin is revenue ÷ quantity − food_cost
// per portion, and quadrant is one of star, plowhorse, puzzle or dog.
struct ExpectedDish {
    std::string name;
    double quantity, revenue, food_cost, margin;
    std::string quadrant;
};

// Compares dishes by position, so the order of the output is tested too: in every case here it
// runs from highest revenue down (3600, 3400, 1760, 720, 180). Quantity and revenue must match
// exactly, while cost and margin get 1e-9 because they come from products and quotients such as
// 0.35 × 38.
void expect_dishes(const Json& result, const std::vector<ExpectedDish>& expected) {
    const Json& dishes = result.at("dishes");
    // ASSERT stops the test before dishes[i] could read past a shorter array, and the dump shows
    // the whole result on failure.
    ASSERT_EQ(dishes.size(), expected.size()) << result.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& dish = dishes[i];
        const ExpectedDish& want = expected[i];
        EXPECT_EQ(dish.at("name"), want.name) << i;
        EXPECT_DOUBLE_EQ(dish.at("quantity").get<double>(), want.quantity) << want.name;
        EXPECT_DOUBLE_EQ(dish.at("revenue").get<double>(), want.revenue) << want.name;
        EXPECT_NEAR(dish.at("foodCost").get<double>(), want.food_cost, 1e-9) << want.name;
        EXPECT_NEAR(dish.at("contributionMargin").get<double>(), want.margin, 1e-9) << want.name;
        EXPECT_EQ(dish.at("quadrant"), want.quadrant) << want.name;
    }
}

// Flattens each skipped row to "file:row reason", with row counted from 1 in the sheet or CSV, so
// a single vector comparison checks order, position and wording together.
std::vector<std::string> skipped_reasons(const Json& result) {
    std::vector<std::string> reasons;
    for (const Json& row : result.at("skipped")) {
        reasons.push_back(row.at("fileName").get<std::string>() + ":" + std::to_string(row.at("row").get<int>()) + " " +
                          row.at("reason").get<std::string>());
    }
    return reasons;
}

TEST(AnalyzeMenu, SummaryExportWithCostCard) {
    // A request is the sales files, an optional cost file and an optional default cost rate; costs
    // here come only from the card.
    const auto result =
        analyze_menu({{{"11月销售.xlsx", kSummarySales}}, MenuFile{"成本卡.csv", kCostCard}, std::nullopt});
    ASSERT_TRUE(result) << result.error();
    // Paid portions and revenue by hand: 宫保鸡丁 100 − 2 − 3 = 95, 3800 − 200 = 3600 (average 37.8947…, margin
    // 25.8947…); 水煮鱼（大份）20, 1760 (88, margin 58); 拍黄瓜 60, 720 (12, 9); 酸菜鱼 50, 3400 (68, 48);
    // 炒青菜 10, 180 (18, 12). 235 portions; weighted mean margin (2460 + 1160 + 540 + 2400 + 120) / 235 = 28.4255…;
    // popular at a share ≥ 0.7 / 5 = 0.14: 宫保 0.404, 拍黄瓜 0.255, 酸菜鱼 0.213 yes; 水煮鱼 0.085, 炒青菜 0.043 no.
    expect_dishes(*result, {
                               {"宫保鸡丁", 95, 3600, 12, 3600.0 / 95 - 12, "puzzle"},
                               {"酸菜鱼", 50, 3400, 20, 48, "star"},
                               {"水煮鱼（大份）", 20, 1760, 30, 58, "plowhorse"},
                               {"拍黄瓜", 60, 720, 3, 9, "puzzle"},
                               {"炒青菜", 10, 180, 6, 12, "dog"},
                           });
    // Index 0 is 宫保鸡丁 because it has the highest revenue.
    const Json& first = result->at("dishes")[0];
    EXPECT_EQ(first.at("label"), "谜题(低利高销)");
    // The category comes from the 菜品大类 column, and costSource records that this dish's cost came
    // from the card and not from a rate.
    EXPECT_EQ(first.at("category"), "热菜");
    EXPECT_EQ(first.at("costSource"), "card");
    EXPECT_DOUBLE_EQ(first.at("popularityShare").get<double>(), 95.0 / 235);
    EXPECT_DOUBLE_EQ(result->at("thresholds").at("popularityShare").get<double>(), 0.7 / 5);
    EXPECT_NEAR(result->at("thresholds").at("contributionMargin").get<double>(), 6680.0 / 235, 1e-9);
    // Comparing the dumped text also fixes key order and that quantities are written as
    // floating-point numbers.
    EXPECT_EQ(result->at("totals").dump(), R"({"quantity":235.0,"revenue":9660.0})");
    // The period is read from the filter row 【2026/11/01-2026/11/30】 above the headers and written
    // as ISO dates.
    EXPECT_EQ(result->at("period").dump(), R"(["2026-11-01","2026-11-30"])");
    // headerRow 4 is the lower of the two header rows under the merged cells. rowsRead 6 counts
    // sheet rows 5 to 10, so the 合计 row is not read as a dish. CSV sources are reported with the
    // sheet name "CSV".
    EXPECT_EQ(result->at("sources").dump(),
              R"([{"fileName":"11月销售.xlsx","sheet":"菜品销售","headerRow":4,"rowsRead":6},)"
              R"({"fileName":"成本卡.csv","sheet":"CSV","headerRow":1,"rowsRead":6}])");
    // 酸辣汤 has a cost on the card but no sales, so it is listed here and not among the dishes.
    EXPECT_EQ(result->at("unmatchedCosts").dump(), R"(["酸辣汤"])");
    // The 合计 row at sheet row 11 is listed before 米饭 at row 10, so skipped rows follow the order
    // of the checks and are not sorted by row.
    EXPECT_EQ(skipped_reasons(*result),
              (std::vector<std::string>{
                  "11月销售.xlsx:11 合计行，不是菜品",
                  "11月销售.xlsx:10 实付份数不大于 0（销售 10 − 赠送 10 − 退菜 0），不参与分析：米饭"}));
}

TEST(AnalyzeMenu, LineItemsWithReturnsAndADefaultCostRate) {
    // A BOM, line items with a negative quantity for returns, a row without a name and a quantity
    // written in words.
    const std::string lines =
        "\xEF\xBB\xBF订单号,菜名,单价,数量\n1,宫保鸡丁,38,2\n2,宫保鸡丁,38,1\n3,宫保鸡丁,38,-1\n"
        "4,可乐,5,3\n5,可乐,5,-3\n6,米饭,2,5\n7,,2,1\n8,米饭,2,两份\n";
    // With no cost file, each dish's food cost is the rate times its average price: 0.35 × 38 =
    // 13.3.
    const auto result = analyze_menu({{{"明细.csv", lines}}, std::nullopt, 0.35});
    ASSERT_TRUE(result) << result.error();
    // 宫保鸡丁 2 + 1 − 1 = 2 portions at 38 (cost 13.3, margin 24.7); 米饭 5 at 2 (cost 0.7, margin 1.3).
    // Mean margin (2 × 24.7 + 5 × 1.3) / 7 = 7.985…; popular at ≥ 0.35: 宫保 2/7 no, 米饭 5/7 yes.
    expect_dishes(*result, {
                               {"宫保鸡丁", 2, 76, 13.3, 24.7, "plowhorse"},
                               {"米饭", 5, 10, 0.7, 1.3, "puzzle"},
                           });
    EXPECT_EQ(result->at("dishes")[0].at("costSource"), "rate");
    // No title or filter row above the header, so there is no period.
    EXPECT_EQ(result->at("period"), nullptr);
    // Row-level faults come first, then dishes whose netted quantity is not positive. 可乐's rows 5
    // and 6 (3 and −3) net to 0 and are reported at row 5, the first row of that dish.
    EXPECT_EQ(skipped_reasons(*result), (std::vector<std::string>{
                                            "明细.csv:8 没有「菜名」",
                                            "明细.csv:9 「数量」不是数字：两份",
                                            "明细.csv:5 实付份数不大于 0（销售 0 − 赠送 0 − 退菜 0），不参与分析：可乐",
                                        }));
}

// The period line above a CSV header, as POS back offices and delivery
// platforms write it, read as from an XLSX title row.
TEST(AnalyzeMenu, FindsThePeriodAboveACsvHeader) {
    // Every case with a title expects the same period; the last one expects null.
    const Json november = Json::array({"2026-11-01", "2026-11-30"});
    const std::vector<std::tuple<std::string, std::string, Json>> cases{
        {"BOM and title rows",
         "\xEF\xBB\xBF菜品销售统计\n【2026/11/01-2026/11/30】\n菜品名称,销售数量,销售额\n鱼,2,100\n合计,2,100\n",
         november},
        {"GBK, Chinese dates", gbk("统计时间：2026年11月1日 至 2026年11月30日\n菜名,数量,金额\n鱼,2,100\n"), november},
        {"quoted title with commas, CRLF",
         "\"门店：老王川菜馆, 期间：2026-11-01~2026-11-30\",,\r\n菜名,数量,金额\r\n鱼,2,100\r\n", november},
        {"no title", "菜名,数量,金额\n鱼,2,100\n", Json(nullptr)},
    };
    // The rate of 0.4 supplies costs so that each file yields a dish; in the first case the 合计 row
    // must not count as a second one.
    for (const auto& [label, csv, period] : cases) {
        const auto result = analyze_menu({{{"销售.csv", csv}}, std::nullopt, 0.4});
        ASSERT_TRUE(result) << label << ": " << result.error();
        EXPECT_EQ(result->at("period"), period) << label;
        EXPECT_EQ(result->at("dishes").size(), 1u) << label;
    }
}

// Without a revenue or sales column, revenue is the list price times the
// portions paid for: dishes given away bring in nothing.
TEST(AnalyzeMenu, UnitPriceChargesOnlyPaidPortions) {
    // 10 sold − 2 given = 8 paid × 50 = 400; cost 0.4 × 50 = 20. The single dish has a share of 1
    // and the mean margin itself, so it meets both thresholds and is a star.
    const auto result = analyze_menu({{{"a.csv", "菜名,单价,销售数量,赠送数量\n鱼,50,10,2\n"}}, std::nullopt, 0.4});
    ASSERT_TRUE(result) << result.error();
    expect_dishes(*result, {{"鱼", 8, 400, 20, 30, "star"}});
}

TEST(AnalyzeMenu, RecipeCostsAndSalesMergedAcrossFiles) {
    // Sales for the same dish from a dine-in XLSX and a GBK delivery CSV are added together by
    // name.
    const std::string dine_in = xlsx_file(
        {{"堂食", {{"菜品名称", "销售数量", "营业收入"}, {"宫保鸡丁", "10", "380"}, {"水煮鱼", "5", "440"}}}});
    const std::string delivery = gbk("商品名称,商品销量,商品销售额,优惠金额\n宫保鸡丁,10,400,20\n麻婆豆腐,4,100,0\n");
    // The 说明 sheet has no header row, so the recipe columns are found on 配方. Ingredient rows with
    // a blank dish name belong to the dish above them. Amounts are in grams, prices per 斤, and a
    // yield may be written as 80% or 0.5.
    const std::string recipes = xlsx_file({
        {"说明", {{"配方表 2026 版"}}},
        {"配方",
         {{"菜品名称", "原料", "净用量（g）", "出成率", "单价（元/斤）"},
          {"宫保鸡丁", "鸡腿肉", "150", "80%", "15"},
          {"", "花生", "30", "", "10"},
          {"水煮鱼", "草鱼", "500", "0.5", "8"},
          {"", "辣椒", "二两", "", "20"},
          {"", "豆芽", "100", "150", "3"}}},
    });
    // 麻婆豆腐 is sold only in the delivery file and has no recipe, and with no default rate it cannot
    // be costed.
    const auto result =
        analyze_menu({{{"堂食.xlsx", dine_in}, {"外卖.csv", delivery}}, MenuFile{"配方.xlsx", recipes}, std::nullopt});
    ASSERT_TRUE(result) << result.error();
    // 宫保鸡丁: 0.15 kg ÷ 0.8 × 30 元/kg + 0.03 kg × 20 元/kg = 6.225; 20 portions, 380 + 400 − 20 = 760.
    // 水煮鱼: 0.5 kg ÷ 0.5 × 16 元/kg = 16 (the two refused rows add nothing); 5 portions, 440.
    // Mean margin (20 × 31.775 + 5 × 72) / 25 = 39.82; popular at ≥ 0.35: 宫保 0.8 yes, 水煮鱼 0.2 no.
    expect_dishes(*result, {
                               {"宫保鸡丁", 20, 760, 6.225, 31.775, "puzzle"},
                               {"水煮鱼", 5, 440, 16, 72, "plowhorse"},
                           });
    EXPECT_EQ(result->at("dishes")[0].at("costSource"), "recipe");
    // The two sales files first, then the recipe file.
    EXPECT_EQ(result->at("sources").size(), 3u);
    EXPECT_EQ(result->at("sources")[2].at("sheet"), "配方");
    EXPECT_EQ(skipped_reasons(*result),
              (std::vector<std::string>{
                  "配方.xlsx:5 「净用量（g）」不是数字：二两", "配方.xlsx:6 「出成率」应在 0 到 100% 之间：150",
                  "外卖.csv:3 没有成本：成本文件中没有这道菜，也没有填写默认成本率，不参与分析：麻婆豆腐"}));
}

// Each case must fail with its error code, and the message must contain every listed part; the
// full wording is not checked.
TEST(AnalyzeMenu, RefusesUnsoundRequestsAndForeignTables) {
    const std::string daily = "日期,营业额,客数\n2026-11-01,5000,120\n";
    struct Case {
        const char* label;
        MenuRequest request;
        ErrorCode code;
        std::vector<std::string> text_parts;
    };
    // A rate of 35 is refused with a hint that 0.35 means 35%. A daily takings table is refused
    // with the columns it does have and the names a dish column may take. The same table given as
    // costs is refused with the cost headers it needs. An .xls name gets kUnsupportedFile and a
    // hint toward .xlsx.
    const std::vector<Case> cases{
        {"no sales file", {}, ErrorCode::kInvalidArgument, {"请至少上传一个菜品销售表"}},
        {"rate as percent",
         {{{"a.xlsx", kSummarySales}}, std::nullopt, 35},
         ErrorCode::kInvalidArgument,
         {"0.35 表示 35%"}},
        {"wrong table",
         {{{"日报.csv", daily}}, std::nullopt, 0.3},
         ErrorCode::kInvalidArgument,
         {"在「日报.csv」中没有找到菜品销售表", "找到的列：工作表「CSV」第 1 行：日期、营业额、客数",
          "菜品名称（或 品项名称"}},
        {"wrong cost table",
         {{{"a.xlsx", kSummarySales}}, MenuFile{"b.csv", daily}, std::nullopt},
         ErrorCode::kInvalidArgument,
         {"没有找到成本卡或配方表", "单份成本"}},
        {"legacy sales file",
         {{{"销售.xls", "x"}}, std::nullopt, 0.3},
         ErrorCode::kUnsupportedFile,
         {"「销售.xls」", ".xlsx"}},
    };
    for (const Case& c : cases) {
        const auto result = analyze_menu(c.request);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error_code(), c.code) << c.label;
        for (const std::string& part : c.text_parts)
            EXPECT_NE(result.error().find(part), std::string::npos) << c.label << ": " << result.error();
    }
}

// header_unit_kg gives the kilograms per unit named in a quantity or price header: g and 克 give
// 0.001, kg and 公斤 give 1, 斤 gives 0.5. When the header names no unit, the second argument (7
// here) comes back unchanged.
TEST(HeaderUnit, KilogramsPerNamedUnit) {
    const std::vector<std::pair<const char*, double>> cases{
        {"净用量(g)", 0.001}, {"用量（克）", 0.001}, {"用量(kg)", 1}, {"单价（元/公斤）", 1},
        {"单价(元/斤)", 0.5}, {"进价", 7},           {"出成率", 7},
    };
    for (const auto& [header, kg] : cases) EXPECT_EQ(header_unit_kg(header, 7), kg) << header;
}

// The command over a history store of its own, signed in as `account-a`.
class MenuCommand : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // Opens the history store in the harness's temporary home, with its log output discarded,
    // registers the commands on the surface against that store, then signs in.
    MenuCommand() {
        std::ostringstream ignored;
        history_->open(home.data_home(), ignored, ignored);
        register_commands(surface, history_);
        sign_in("account-a");
    }

    // Marks the shared app state as signed in as id; the command takes the account whose
    // attachments it may read from here.
    void sign_in(const std::string& id) {
        auto app = state.app_state.lock();
        ASSERT_TRUE(app.ok());
        (*app)->is_authenticated = true;
        (*app)->current_user = UserInfo{id, id + "@shop.cn", id, std::nullopt, "0"};
    }

    // Stores bytes as an attachment of account-a of the given kind ("table" or "image") and
    // returns its id for use in a request.
    std::string attach(const std::string& file_name, const std::string& kind, const std::string& bytes) {
        return testing::store_attachment(*history_, "account-a", file_name, kind, bytes);
    }

    // Held in a shared_ptr because the fixture and the registered commands both use the same
    // store.
    std::shared_ptr<history::HistoryService> history_ = std::make_shared<history::HistoryService>();
};

TEST_F(MenuCommand, DecodesFilesFromBase64AndNamesBadRequests) {
    // "菜名,销售数量,销售额\n鱼,2,100\n" in Base64.
    const Json file{{"fileName", "a.csv"}, {"dataBase64", "6I+c5ZCNLOmUgOWUruaVsOmHjyzplIDllK7pop0K6bG8LDIsMTAwCg=="}};
    const auto result =
        surface.call("analyze_menu", Json{{"request", Json{{"sales", Json::array({file})}, {"defaultCostRate", 0.4}}}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("dishes")[0].at("name"), "鱼");
    EXPECT_DOUBLE_EQ(result->at("dishes")[0].at("foodCost").get<double>(), 20);

    // Each malformed request must be refused with a message naming the offending member or file.
    // The 28 MiB Base64 text decodes to 21 MiB (4 characters give 3 bytes), so it is over 20 MB
    // whether it is measured before or after decoding.
    const std::vector<std::pair<Json, std::string>> refused{
        {Json{{"sales", "a.csv"}}, "request.sales 应为文件数组"},
        {Json{{"sales", Json::array({Json{{"attachmentId", 7}}})}}, "request.sales[0].attachmentId 应为附件的 id"},
        {Json{{"sales", Json::array({Json{{"fileName", "a.csv"}, {"dataBase64", "%%%"}}})}},
         "「a.csv」的内容不是有效的 Base64"},
        {Json{{"sales", Json::array({file})}, {"defaultCostRate", "35%"}}, "request.defaultCostRate 应为数字"},
        {Json{
             {"sales", Json::array({Json{{"fileName", "a.csv"}, {"dataBase64", std::string(28 * 1024 * 1024, 'A')}}})}},
         "超过 20 MB"},
    };
    for (const auto& [request, text] : refused) {
        const auto refusal = surface.call("analyze_menu", Json{{"request", request}});
        // The request is cut to 200 characters so the oversize case does not flood the failure
        // output.
        ASSERT_FALSE(refusal) << request.dump().substr(0, 200);
        EXPECT_NE(refusal.error().find(text), std::string::npos) << refusal.error();
    }
}

// An attachment id must give the same result as the same file given inline, and an id must not
// reach another account's attachments.
TEST_F(MenuCommand, AnalysesTheSignedInAccountsAttachmentsOnly) {
    const std::string sales = attach("11月销售.xlsx", "table", kSummarySales);
    const std::string costs = attach("成本卡.csv", "table", kCostCard);
    const Json by_id{{"sales", Json::array({Json{{"attachmentId", sales}}})}, {"costs", Json{{"attachmentId", costs}}}};
    const auto result = surface.call("analyze_menu", Json{{"request", by_id}});
    ASSERT_TRUE(result) << result.error();
    // The same figures as the files given inline.
    const auto inline_result =
        analyze_menu({{{"11月销售.xlsx", kSummarySales}}, MenuFile{"成本卡.csv", kCostCard}, std::nullopt});
    ASSERT_TRUE(inline_result) << inline_result.error();
    // Equal JSON means the command takes the file name and bytes from the stored attachment, so
    // the sources show 11月销售.xlsx and not the id.
    EXPECT_EQ(*result, *inline_result);
    EXPECT_EQ(result->at("sources")[0].at("fileName"), "11月销售.xlsx");

    const std::string photo = attach("门头.png", "image", testing::png_file(8, 8));
    struct Case {
        std::string account;
        Json request;
        ErrorCode code;
        std::string text;
    };
    // account-b asking for account-a's attachment gets the same kNotFound text as an id that does
    // not exist. An image attachment is refused whether it is given as sales or as costs. These
    // messages are compared in full.
    const std::vector<Case> cases{
        {"account-b", by_id, ErrorCode::kNotFound, "附件不存在或已随对话删除"},
        {"account-a", Json{{"sales", Json::array({Json{{"attachmentId", "att-none"}}})}}, ErrorCode::kNotFound,
         "附件不存在或已随对话删除"},
        {"account-a", Json{{"sales", Json::array({Json{{"attachmentId", photo}}})}}, ErrorCode::kUnsupportedFile,
         "附件《门头.png》不是表格，菜单分析需要收银系统导出的 .xlsx 或 .csv 文件"},
        {"account-a",
         Json{{"sales", Json::array({Json{{"attachmentId", sales}}})}, {"costs", Json{{"attachmentId", photo}}}},
         ErrorCode::kUnsupportedFile, "附件《门头.png》不是表格，菜单分析需要收银系统导出的 .xlsx 或 .csv 文件"},
    };
    for (const Case& c : cases) {
        // sign_in runs before each call, so the cases after the account-b case run as account-a
        // again.
        sign_in(c.account);
        const auto refusal = surface.call("analyze_menu", Json{{"request", c.request}});
        ASSERT_FALSE(refusal) << c.request.dump();
        EXPECT_EQ(refusal.error_code(), c.code) << c.request.dump();
        EXPECT_EQ(refusal.error(), c.text);
    }
    {
        // The braces end the lock on the app state before surface.call runs.
        auto app = state.app_state.lock();
        (*app)->is_authenticated = false;
    }
    const auto signed_out = surface.call("analyze_menu", Json{{"request", by_id}});
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error_code(), ErrorCode::kNotSignedIn);
}

}  // namespace
}  // namespace koripan::menu
