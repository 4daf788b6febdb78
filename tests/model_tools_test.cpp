/*
 * Tests the calculator tools offered to the model: model_tool_definitions returns three function
 * schemas with Chinese descriptions, and run_tool_call takes a tool name and the model's raw
 * argument text and returns a ToolCallOutcome. The outcome carries a success flag, the tool id, a
 * step title and content shown to the owner, and a message for the model. Successful calls must
 * show the owner exact figures and give the model what execute_tool returns, dumped compactly.
 * Failed calls must start the model's message with "错误：", name the problem in Chinese, stay under
 * 1000 bytes and never repeat the raw argument text to the owner.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/dispatch.hpp"
#include "tools/model_tools.hpp"

namespace koripan::tools {
namespace {

// The first definition is compared as dumped text, so its key order, its wording and its units (元,
// % from 1 to 99) are all fixed.
TEST(ModelToolDefinitions, OfferTheThreeCalculatorsWithChineseSchemas) {
    const Json definitions = model_tool_definitions();
    ASSERT_EQ(definitions.size(), 3u);

    // The whole definition of one tool, as the model receives it.
    EXPECT_EQ(
        definitions[0].dump(),
        R"({"type":"function","function":{"name":"cost-calculator","description":"成本计算器：按单道菜的食材成本和目标食材成本率，)"
        R"(算出建议售价（= 食材成本 ÷ 成本率）、单份毛利、毛利率和建议价格区间。","parameters":{"type":"object","properties":)"
        R"({"food_cost":{"type":"number","description":"单道菜的食材成本，单位：元；须大于 0"},"target_margin":{"type":"number",)"
        R"("description":"目标食材成本率：食材成本占售价的百分比，单位：%（填 30 表示 30%，不要填 0.3）；不填按 30%；须在 1 到 99 之间"}},)"
        R"("required":["food_cost"],"additionalProperties":false}}})");

    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"cost-calculator", {"food_cost"}},
        {"breakeven", {"fixed_cost", "avg_check"}},
        {"rent-roi", {"monthly_rent", "expected_revenue"}},
    };
    // Each tool must also have the expected required members, in order, and a call built from its
    // own schema must run.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& function = definitions[i]["function"];
        EXPECT_EQ(definitions[i]["type"], "function");
        EXPECT_EQ(function["name"], expected[i].first);
        EXPECT_EQ(function["parameters"]["required"].get<std::vector<std::string>>(), expected[i].second);
        // Every property is a number the model is told the unit or form of,
        // and a call with every member set reaches a calculator.
        Json sample = Json::object();
        for (const auto& [key, property] : function["parameters"]["properties"].items()) {
            EXPECT_EQ(property["type"], "number") << key;
            const std::string description = property["description"];
            EXPECT_TRUE(description.find("单位") != std::string::npos || description.find("小数") != std::string::npos)
                << key;
            // 50 fits every range here (food_cost > 0, target_margin from 1 to 99, positive rent
            // and revenue), but variable_rate must be at least 0 and below 1, so it gets 0.5.
            sample[key] = key == "variable_rate" ? 0.5 : 50;
        }
        const ToolCallOutcome outcome = run_tool_call(expected[i].first, sample.dump());
        EXPECT_TRUE(outcome.succeeded) << expected[i].first << ": " << outcome.tool_message;
    }
}

// One run_tool_call case; for failures step_content and message_part are checked as substrings.
struct CallCase {
    const char* label;
    std::string name;
    std::string arguments;
    std::string tool_id;       // expected; empty for an unknown tool
    std::string step_content;  // exact when succeeded, else a part it must contain
    std::string message_part;  // a part the tool message must contain (failures)
};

// Figures traced from the cases: 10 ÷ 0.30 = 33.33 with a range of ±10% (30.00 to 36.67).
// Break-even at the default 55% leaves 60 × 0.45 = 27 a guest; 30000 ÷ 27 = 1111.1 gives 1112 a
// month and 38 a day, and 30000 ÷ 0.45 gives 66667. Rent: 20000 ÷ 0.10 ÷ 30 gives 6667 a day.
TEST(RunToolCall, SoundCallsShowTheCalculatorsFiguresAndReturnItsResult) {
    const std::vector<CallCase> cases{
        {"cost with margin", "cost-calculator", R"({"food_cost": 10, "target_margin": 30})", "cost-calculator",
         "食材成本 ¥10.00 · 成本率 30.0% → 建议售价 ¥33.33 · 单份毛利 ¥23.33 · 毛利率 70.0% · 价格区间下限 ¥30.00 · "
         "价格区间上限 ¥36.67",
         ""},
        {"cost with the default margin, spaced text", "cost-calculator", "\n { \"food_cost\" : 12.0 }\n",
         "cost-calculator",
         "食材成本 ¥12.00 · 成本率 30.0% → 建议售价 ¥40.00 · 单份毛利 ¥28.00 · 毛利率 70.0% · 价格区间下限 ¥36.00 · "
         "价格区间上限 ¥44.00",
         ""},
        {"break-even", "breakeven", R"({"fixed_cost": 30000, "avg_check": 60})", "breakeven",
         "月固定成本 ¥30000 · 客单价 ¥60.00 · 变动成本率 55% → 每位顾客贡献 ¥27.00 · 月保本客数 1112 位 · "
         "日保本客数 38 位/天 · 月保本营业额 ¥66667",
         ""},
        {"break-even with a rate", "breakeven", R"({"fixed_cost": 0, "avg_check": 80, "variable_rate": 0})",
         "breakeven",
         "月固定成本 ¥0 · 客单价 ¥80.00 · 变动成本率 0% → 每位顾客贡献 ¥80.00 · 月保本客数 0 位 · 日保本客数 0 位/天 · "
         "月保本营业额 ¥0",
         ""},
        {"rent", "rent-roi", R"({"monthly_rent": 20000, "expected_revenue": 200000})", "rent-roi",
         "月租金 ¥20000 · 预计月营业额 ¥200000 → 租金占比 10.0% · 租金占比 10% 所需日营业额 ¥6667/天 · 评估 ✅ "
         "租金占比健康",
         ""},
    };
    for (const CallCase& c : cases) {
        const ToolCallOutcome outcome = run_tool_call(c.name, c.arguments);
        ASSERT_TRUE(outcome.succeeded) << c.label << ": " << outcome.tool_message;
        EXPECT_EQ(outcome.tool_id, c.tool_id) << c.label;
        EXPECT_EQ(outcome.step_content, c.step_content) << c.label;
        // The model gets exactly what execute_tool answers, compact.
        const auto direct = execute_tool(c.name, Json::parse(c.arguments));
        ASSERT_TRUE(direct);
        EXPECT_EQ(outcome.tool_message, direct->dump()) << c.label;
    }
    EXPECT_EQ(run_tool_call("cost-calculator", R"({"food_cost": 10})").step_title, "成本计算器");
    EXPECT_EQ(run_tool_call("breakeven", R"({"fixed_cost": 1, "avg_check": 1})").step_title, "盈亏平衡分析");
    EXPECT_EQ(run_tool_call("rent-roi", R"({"monthly_rent": 1, "expected_revenue": 1})").step_title, "租金ROI测算");
}

// Unknown names, unreadable or non-object arguments, oversize text, missing, mistyped or
// out-of-range members and unknown members must each fail with a Chinese message that tells the
// model how to retry.
TEST(RunToolCall, BrokenAndHostileCallsBecomeChineseErrorsForTheModel) {
    const std::string tools_listed =
        "cost-calculator（成本计算器）、breakeven（盈亏平衡分析）、rent-roi（租金ROI测算）";
    // The 300-character key and 5000-character name test that long input is cut short with "…" in
    // the output.
    const std::string long_key(300, 'k');
    const std::string long_name(5000, 'x');
    // Builds an object with six unknown members before food_cost; the message names only the first
    // three and gives the count.
    std::string many_unknown = "{";
    for (int i = 0; i < 6; ++i) many_unknown += "\"extra" + std::to_string(i) + "\": 1, ";
    many_unknown += "\"food_cost\": 10}";

    // An unknown name gives an empty tool_id and a message listing the three tools. Argument
    // errors keep the tool id and list its parameters as required or optional. Empty text counts
    // as no members, and 1e999 exceeds a double.
    const std::vector<CallCase> cases{
        // unknown or not offered
        {"listed but not runnable", "staff-scheduler", "{}", "", "不存在的工具“staff-scheduler”", tools_listed},
        {"reference card not offered", "menu-matrix", "{}", "", "不存在的工具“menu-matrix”", tools_listed},
        {"other spelling", "cost_calculator", R"({"food_cost": 10})", "", "cost_calculator", tools_listed},
        {"empty name", "", "{}", "", "不存在的工具“”", tools_listed},
        {"very long name", long_name, "{}", "", "不存在的工具", "…"},

        // arguments that are no JSON object
        {"invalid JSON", "cost-calculator", "{food_cost: 10", "cost-calculator", "参数不是有效的 JSON",
         "food_cost（必填，数字）、target_margin（可选，数字）"},
        {"cut off", "rent-roi", R"({"monthly_rent": 20000, "expected_rev)", "rent-roi", "参数不是有效的 JSON",
         "monthly_rent（必填，数字）"},
        {"nested too deep", "breakeven", std::string(1000, '[') + std::string(1000, ']'), "breakeven",
         "参数不是有效的 JSON", "fixed_cost"},
        {"array", "cost-calculator", "[10, 30]", "cost-calculator", "参数必须是一个 JSON 对象",
         "food_cost（必填，数字）"},
        {"null", "cost-calculator", "null", "cost-calculator", "参数必须是一个 JSON 对象", "food_cost"},
        {"overlong", "cost-calculator", R"({"food_cost": 10, "pad": ")" + std::string(9000, ' ') + "\"}",
         "cost-calculator", "参数过长", "8192"},

        // missing, mistyped, out of range, unknown members
        {"empty text", "rent-roi", "", "rent-roi", "缺少必填参数 monthly_rent", "缺少必填参数 expected_revenue"},
        {"missing food cost", "cost-calculator", R"({"target_margin": 30})", "cost-calculator",
         "缺少必填参数 food_cost（单道菜的食材成本，单位：元）", "先向用户询问"},
        {"number as text", "cost-calculator", R"({"food_cost": "10"})", "cost-calculator",
         "参数 food_cost 必须是数字（不带引号和单位），收到的是文字", "必须是数字"},
        {"true and null", "breakeven", R"({"fixed_cost": true, "avg_check": null})", "breakeven", "收到的是真假值",
         "参数 avg_check 必须是数字（不带引号和单位），收到的是null"},
        {"margin as a fraction", "cost-calculator", R"({"food_cost": 10, "target_margin": 0.3})", "cost-calculator",
         "参数 target_margin 须在 1 到 99 之间，收到 0.3", "0.3"},
        {"rate as a percentage", "breakeven", R"({"fixed_cost": 30000, "avg_check": 60, "variable_rate": 55})",
         "breakeven", "参数 variable_rate 须不小于 0 且小于 1，收到 55", "variable_rate"},
        {"zero food cost", "cost-calculator", R"({"food_cost": 0})", "cost-calculator",
         "参数 food_cost 须大于 0，收到 0", "须大于 0"},
        {"negative rent", "rent-roi", R"({"monthly_rent": -1, "expected_revenue": 1})", "rent-roi", "须大于 0，收到 -1",
         "monthly_rent"},
        {"beyond any double", "cost-calculator", R"({"food_cost": 1e999})", "cost-calculator", "food_cost", "错误"},
        {"revenue under another key", "rent-roi", R"({"monthly_rent": 20000, "monthly_revenue": 200000})", "rent-roi",
         "缺少必填参数 expected_revenue",
         "没有参数 monthly_revenue，可用的参数：monthly_rent（必填，数字）、"
         "expected_revenue（必填，数字）"},
        {"many unknown members", "cost-calculator", many_unknown, "cost-calculator",
         "没有参数 extra0、extra1、extra2 等 6 个", "等 6 个"},
        {"long unknown member", "cost-calculator", R"({"food_cost": 10, ")" + long_key + R"(": 1})", "cost-calculator",
         "没有参数 " + std::string(64, 'k') + "…", "…"},
    };
    for (const CallCase& c : cases) {
        const ToolCallOutcome outcome = run_tool_call(c.name, c.arguments);
        EXPECT_FALSE(outcome.succeeded) << c.label;
        EXPECT_EQ(outcome.tool_id, c.tool_id) << c.label;
        EXPECT_NE(outcome.step_content.find(c.step_content), std::string::npos)
            << c.label << ": " << outcome.step_content;
        // rfind from position 0 tests only for the prefix "错误：".
        EXPECT_EQ(outcome.tool_message.rfind("错误：", 0), 0u) << c.label << ": " << outcome.tool_message;
        EXPECT_NE(outcome.tool_message.find(c.message_part), std::string::npos)
            << c.label << ": " << outcome.tool_message;
        // The owner never sees what the model sent as it was sent.
        if (c.arguments.size() > 2) {
            EXPECT_EQ(outcome.step_content.find(c.arguments), std::string::npos) << c.label;
        }
        // Stays below 1000 bytes even for the 5000-character name and the padded argument of more
        // than 9000 bytes.
        EXPECT_LT(outcome.step_content.size(), 1000u) << c.label;
        EXPECT_LT(outcome.tool_message.size(), 1000u) << c.label;
        // A failed call with no tool id is titled 计算工具; otherwise the title is the tool's own
        // name, the same as on success.
        const std::map<std::string, std::string> titles{{"", "计算工具"},
                                                        {"cost-calculator", "成本计算器"},
                                                        {"breakeven", "盈亏平衡分析"},
                                                        {"rent-roi", "租金ROI测算"}};
        EXPECT_EQ(outcome.step_title, titles.at(c.tool_id)) << c.label;
    }
}

}  // namespace
}  // namespace koripan::tools
