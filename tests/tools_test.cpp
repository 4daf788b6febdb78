#include <gtest/gtest.h>
#include <iostream>

#include <cmath>
#include <limits>

#include "ipc/command_surface.hpp"
#include "support/command_harness.hpp"
#include "tools/catalogue.hpp"
#include "tools/commands.hpp"
#include "tools/dispatch.hpp"
#include "tools/values.hpp"

namespace koripan::tools {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FormatAmount, WritesTheTemplatesWithFixedDecimals) {
    struct Case {
        double value;
        AmountFormat format;
        const char* expected;
    };
    const std::vector<Case> cases{
        {100.0 / 3, AmountFormat::Yuan2, "¥33.33"},
        {70, AmountFormat::Percent1, "70.0%"},
        {55, AmountFormat::Percent0, "55%"},
        {8000.4, AmountFormat::Yuan0, "¥8000"},
        {250, AmountFormat::Persons, "250 位"},
        {9, AmountFormat::PersonsPerDay, "9 位/天"},
        {2222.2, AmountFormat::YuanPerDay, "¥2222/天"},
        {1.005, AmountFormat::Yuan2, "¥1.00"},  // the stored value lies just below 1.005
        {2.675, AmountFormat::Yuan2, "¥2.67"},
        {-12.345, AmountFormat::Yuan2, "¥-12.35"},
        {0.999, AmountFormat::Yuan2, "¥1.00"},
        {1e21, AmountFormat::Yuan0, "¥1000000000000000000000"},
        {kNaN, AmountFormat::Yuan2, "¥NaN"},
        {-kNaN, AmountFormat::Persons, "NaN 位"},
        {kInf, AmountFormat::Persons, "inf 位"},
        {-kInf, AmountFormat::YuanPerDay, "¥-inf/天"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_amount(c.value, c.format), c.expected) << c.value;
}

TEST(ReadNumber, TakesJsonNumbersOnlyFromAnObject) {
    const Json params = Json::parse(
        R"({"int": 8000, "float": 8000.0, "negative": -3, "fraction": 0.55, "text": "8000", "flag": true,
            "nothing": null, "huge": 18446744073709551615})");
    EXPECT_EQ(read_number(params, "int"), 8000.0);
    EXPECT_EQ(read_number(params, "float"), 8000.0);
    EXPECT_EQ(read_number(params, "negative"), -3.0);
    EXPECT_EQ(read_number(params, "fraction"), 0.55);
    EXPECT_EQ(read_number(params, "huge"), 18446744073709551615.0);
    for (const char* absent : {"text", "flag", "nothing", "missing"})
        EXPECT_FALSE(read_number(params, absent)) << absent;
    EXPECT_FALSE(read_number(Json::array({8000}), "int"));
    EXPECT_FALSE(read_number(Json(nullptr), "int"));
    EXPECT_FALSE(read_number(Json(8000), "int"));
}

TEST(FloatMember, NullForNonFiniteValues) {
    EXPECT_EQ(float_member(30000).dump(), "30000.0");
    EXPECT_EQ(float_member(0.1 * 3).dump(), "0.30000000000000004");
    EXPECT_TRUE(float_member(kInf).is_null());
    EXPECT_TRUE(float_member(kNaN).is_null());
}

// Each row: tool id, params as JSON text, then either the exact compact result
// (keys ascending, float and integer forms) or the exact error text.
struct ToolCase {
    const char* label;
    std::string tool_id;
    const char* params;
    std::string result;
    std::string error;
};

const std::string kCostError = "参数无效：食材成本必须>0，目标毛利必须在1%-99%之间";
const std::string kAmountTooLarge = "参数无效：金额不能超过 10 亿元（1000000000）";
const std::string kBreakevenError =
    "参数无效：客单价须在 0.01 元到 10 亿元之间，固定成本不能为负，变动成本率须在 0 到 0.99 之间（0.55 表示 55%）";
const std::string kTip = "建议按盈亏点的1.3倍设定月度目标（含20%安全边际）";
const std::string kBenchmark = "餐饮租金占比健康线: ≤10%";

std::string cost_result(const std::string& input, const std::string& margin, const std::string& profit,
                        const std::string& high, const std::string& low, const std::string& price) {
    return R"({"input":)" + input + R"(,"result":{"gross_margin_pct":")" + margin + R"(","gross_profit_per_unit":")" +
           profit + R"(","price_range_high":")" + high + R"(","price_range_low":")" + low + R"(","suggested_price":")" +
           price + R"("},"tool":"成本计算器"})";
}

std::string breakeven_result(const std::string& input, const std::string& daily, const std::string& monthly,
                             const std::string& revenue, const std::string& contribution) {
    return R"({"input":)" + input + R"(,"result":{"breakeven_customers_daily":")" + daily +
           R"(","breakeven_customers_monthly":")" + monthly + R"(","breakeven_revenue_monthly":")" + revenue +
           R"(","contribution_per_customer":")" + contribution + R"(","safety_margin_tip":")" + kTip +
           R"("},"tool":"盈亏平衡分析"})";
}

std::string rent_result(const std::string& daily, const std::string& rent, const std::string& revenue,
                        const std::string& ratio, const std::string& status) {
    return R"({"result":{"breakeven_daily":")" + daily + R"(","industry_benchmark":")" + kBenchmark +
           R"(","monthly_rent":")" + rent + R"(","monthly_revenue":")" + revenue + R"(","rent_ratio":")" + ratio +
           R"(","status":")" + status + R"("},"tool":"租金ROI测算"})";
}

TEST(ExecuteTool, CalculatorsAndDispatchFollowTheirRules) {
    const std::string healthy = "✅ 租金占比健康";
    const std::string high = "⚠️ 租金占比偏高，需关注";
    const std::string too_high = "🚨 租金占比过高，风险较大";
    const std::vector<ToolCase> cases{
        // cost calculator: price = food cost ÷ target percentage
        {"cost 10 at 30%", "cost-calculator", R"({"food_cost": 10, "target_margin": 30})",
         cost_result(R"({"food_cost":10.0,"target_margin_pct":30.0})", "70.0%", "¥23.33", "¥36.67", "¥30.00", "¥33.33"),
         ""},
        {"default margin", "cost-calculator", R"({"food_cost": 12})",
         cost_result(R"({"food_cost":12.0,"target_margin_pct":30.0})", "70.0%", "¥28.00", "¥44.00", "¥36.00", "¥40.00"),
         ""},
        {"margin as text counts as absent", "cost-calculator", R"({"food_cost": 12, "target_margin": "50"})",
         cost_result(R"({"food_cost":12.0,"target_margin_pct":30.0})", "70.0%", "¥28.00", "¥44.00", "¥36.00", "¥40.00"),
         ""},
        {"margin 7 shows the computed percentage", "cost-calculator", R"({"food_cost": 7, "target_margin": 7})",
         cost_result(R"({"food_cost":7.0,"target_margin_pct":7.000000000000001})", "93.0%", "¥93.00", "¥110.00",
                     "¥90.00", "¥100.00"),
         ""},
        {"margin 99.9 accepted", "cost-calculator", R"({"food_cost": 9.99, "target_margin": 99.9})",
         cost_result(R"({"food_cost":9.99,"target_margin_pct":99.9})", "0.1%", "¥0.01", "¥11.00", "¥9.00", "¥10.00"),
         ""},
        {"margin 100", "cost-calculator", R"({"food_cost": 10, "target_margin": 100})", "", kCostError},
        {"margin 0", "cost-calculator", R"({"food_cost": 10, "target_margin": 0})", "", kCostError},
        {"margin -5", "cost-calculator", R"({"food_cost": 10, "target_margin": -5})", "", kCostError},
        {"food cost 0", "cost-calculator", R"({"food_cost": 0})", "", kCostError},
        {"food cost absent", "cost-calculator", "null", "", kCostError},

        // break-even
        {"break-even example", "breakeven", R"({"fixed_cost": 30000, "avg_check": 60})",
         breakeven_result(R"({"avg_check":60.0,"fixed_cost_monthly":30000.0,"variable_cost_rate":"55%"})", "38 位/天",
                          "1112 位", "¥66667", "¥27.00"),
         ""},
        {"break-even without parameters", "breakeven", "{}", "", kBreakevenError},
        {"zero contribution", "breakeven", R"({"fixed_cost": 1000, "avg_check": 50, "variable_rate": 1})", "",
         kBreakevenError},
        {"negative contribution", "breakeven", R"({"fixed_cost": 6000, "avg_check": 100, "variable_rate": 1.5})", "",
         kBreakevenError},
        {"negative fixed cost", "breakeven", R"({"fixed_cost": -1, "avg_check": 100})", "", kBreakevenError},
        {"a fen of contribution", "breakeven",
         R"({"fixed_cost": 1000000000, "avg_check": 0.01, "variable_rate": 0.99})",
         breakeven_result(R"({"avg_check":0.01,"fixed_cost_monthly":1000000000.0,"variable_cost_rate":"99%"})",
                          "333333333334 位/天", "10000000000000 位", "¥100000000000", "¥0.00"),
         ""},
        {"1e308 fixed cost", "breakeven", R"({"fixed_cost": 1e308, "avg_check": 60})", "", kAmountTooLarge},
        {"1e308 check", "breakeven", R"({"fixed_cost": 1, "avg_check": 1e308})", "", kAmountTooLarge},
        {"1e308 food cost", "cost-calculator", R"({"food_cost": 1e308})", "", kAmountTooLarge},
        {"tiny margin", "cost-calculator", R"({"food_cost": 1000, "target_margin": 1e-300})", "", kCostError},
        {"1e308 rent", "rent-roi", R"({"monthly_rent": 1e308, "expected_revenue": 200000})", "", kAmountTooLarge},
        {"1e308 revenue", "rent-roi", R"({"monthly_rent": 2, "expected_revenue": 1e308})", "", kAmountTooLarge},
        {"revenue under a fen", "rent-roi", R"({"monthly_rent": 20000, "expected_revenue": 1e-300})", "",
         "参数无效：预计营业额至少 0.01 元"},
        {"amount as text counts as absent", "breakeven", R"({"fixed_cost": "30000", "avg_check": 60})",
         breakeven_result(R"({"avg_check":60.0,"fixed_cost_monthly":0.0,"variable_cost_rate":"55%"})", "0 位/天",
                          "0 位", "¥0", "¥27.00"),
         ""},

        // rent burden
        {"rent share of exactly 10", "rent-roi", R"({"monthly_rent": 20000, "expected_revenue": 200000})",
         rent_result("¥6667/天", "¥20000", "¥200000", "10.0%", healthy), ""},
        {"rent share of exactly 15", "rent-roi", R"({"monthly_rent": 30000, "expected_revenue": 200000})",
         rent_result("¥10000/天", "¥30000", "¥200000", "15.0%", high), ""},
        {"rent share of 15.1", "rent-roi", R"({"monthly_rent": 30200, "expected_revenue": 200000})",
         rent_result("¥10067/天", "¥30200", "¥200000", "15.1%", too_high), ""},
        {"revenue under another key", "rent-roi", R"({"monthly_rent": 20000, "monthly_revenue": 200000})", "",
         "参数无效"},
        {"rent absent", "rent-roi", R"({"expected_revenue": 200000})", "", "参数无效"},
        {"revenue zero", "rent-roi", R"({"monthly_rent": 20000, "expected_revenue": 0})", "", "参数无效"},
        {"params not an object", "rent-roi", "[20000, 200000]", "", "参数无效"},

        // dispatch by exact id
        {"listed but not implemented", "staff-scheduler", "{}", "", "工具 'staff-scheduler' 不存在"},
        {"other letter case", "Rent-ROI", "{}", "", "工具 'Rent-ROI' 不存在"},
        {"leading space", " rent-roi", "{}", "", "工具 ' rent-roi' 不存在"},
        {"empty id", "", "{}", "", "工具 '' 不存在"},
    };
    for (const ToolCase& c : cases) {
        const auto result = execute_tool(c.tool_id, Json::parse(c.params));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.label << ": " << result.error();
            EXPECT_EQ(result->dump(), c.result) << c.label;
        } else {
            ASSERT_FALSE(result) << c.label;
            EXPECT_EQ(result.error(), c.error) << c.label;
        }
    }
}

TEST(ExecuteTool, ReferenceCardsIgnoreTheirParameters) {
    for (const char* id : {"menu-matrix", "pricing-psychology", "location-scorecard"}) {
        const auto plain = execute_tool(id, Json(nullptr));
        ASSERT_TRUE(plain) << id;
        for (const char* params : {"{}", "[1, 2]", "42", R"({"food_cost": 10, "tool": "x"})"}) {
            const auto other = execute_tool(id, Json::parse(params));
            ASSERT_TRUE(other);
            EXPECT_EQ(*other, *plain) << id << " " << params;
        }
    }

    const auto matrix = execute_tool("menu-matrix", Json(nullptr));
    EXPECT_EQ((*matrix)["matrix"]["dog"].dump(),
              R"j({"action":"果断删除、释放菜单空间和厨房资源","color":"#ef4444","quadrant":"瘦狗(低利低销)"})j");
    EXPECT_EQ((*matrix)["tip"], "将每道菜的毛利率和销量排名填入矩阵即可自动归类。建议每季度做一次菜单矩阵分析。");
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*matrix)["matrix"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dog", "plowhorse", "puzzle", "star"}));

    const auto pricing = execute_tool("pricing-psychology", Json(nullptr));
    ASSERT_EQ((*pricing)["strategies"].size(), 5u);
    EXPECT_EQ((*pricing)["strategies"][0].dump(),
              R"({"example":"¥29 而不是 ¥30","name":"尾数定价法","theory":"左位效应——顾客更注意第一位数字"})");
    EXPECT_EQ((*pricing)["strategies"][4]["name"], "溢价命名");
    EXPECT_EQ((*pricing)["tool"], "心理定价器");
}

TEST(ExecuteTool, ScorecardHasSevenWeightedDimensions) {
    const auto card = execute_tool("location-scorecard", Json::object());
    ASSERT_TRUE(card);
    const SortedJson& dimensions = (*card)["dimensions"];
    ASSERT_EQ(dimensions.size(), 7u);
    EXPECT_EQ(
        dimensions[0].dump(),
        R"({"items":["工作日日流量","周末日流量","高峰时段分布"],"max_score":250,"name":"人流量","weight":"25%"})");
    EXPECT_EQ(dimensions[3].dump(),
              R"({"items":["直接竞品数量及距离","竞品评分对比","差异化空间"],"max_score":150,"name":"竞争环境",)"
              R"("weight":"15%","width":null})");
    int total = 0;
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        total += dimensions[i]["max_score"].get<int>();
        EXPECT_EQ(dimensions[i].contains("width"), i == 3) << i;
    }
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(dimensions[6]["name"], "配套设施");
    SortedJson rest = *card;
    rest.erase("dimensions");
    EXPECT_EQ(rest.dump(), R"({"excellent_score":850,"passing_score":700,"tool":"选址打分卡","total_max":1000})");
}

class ToolCommands : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    ToolCommands() { register_commands(surface); }
};

TEST_F(ToolCommands, ListToolsAnswersTheCatalogueInOrder) {
    const auto first = surface.call("list_tools", Json::object());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 10u);
    EXPECT_EQ(
        (*first)[0].dump(),
        R"({"id":"cost-calculator","name":"成本计算器","category":"财务","description":"菜品成本、毛利率、售价一键计算","icon":"Calculator"})");
    std::vector<std::string> ids;
    for (const Json& tool : *first) ids.push_back(tool["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"cost-calculator", "rent-roi", "pricing-psychology", "staff-scheduler",
                                             "menu-matrix", "location-scorecard", "breakeven", "promotion-planner",
                                             "inventory-tracker", "recipe-card"}));
    EXPECT_EQ((*first)[9]["icon"], "FileText");
    EXPECT_EQ(*surface.call("list_tools", Json::object()), *first);
}

TEST_F(ToolCommands, ExecuteToolKeepsTheSortedKeysAndAcceptsAnyParams) {
    const auto cost = surface.call(
        "execute_tool", Json{{"toolId", "cost-calculator"}, {"params", {{"target_margin", 30}, {"food_cost", 10}}}});
    ASSERT_TRUE(cost) << cost.error();
    EXPECT_EQ(cost->dump(), cost_result(R"({"food_cost":10.0,"target_margin_pct":30.0})", "70.0%", "¥23.33", "¥36.67",
                                        "¥30.00", "¥33.33"));

    const auto matrix = surface.call("execute_tool", Json{{"toolId", "menu-matrix"}, {"params", nullptr}});
    ASSERT_TRUE(matrix) << matrix.error();
    EXPECT_EQ((*matrix)["tool"], "菜单工程矩阵");

    const auto unknown = surface.call("execute_tool", Json{{"toolId", "recipe-card"}, {"params", Json::object()}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "工具 'recipe-card' 不存在");

    EXPECT_FALSE(surface.call("execute_tool", Json{{"toolId", "menu-matrix"}}));  // params is required
    EXPECT_FALSE(surface.call("execute_tool", Json{{"params", nullptr}}));        // toolId too
    EXPECT_FALSE(surface.call("execute_tool", Json{{"toolId", 5}, {"params", nullptr}}));
}

}  // namespace
}  // namespace koripan::tools
