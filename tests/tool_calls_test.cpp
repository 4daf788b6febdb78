#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/tool_calls.hpp"
#include "ai_engine/tool_rounds.hpp"
#include "tools/dispatch.hpp"
#include "tools/model_tools.hpp"

namespace koripan::ai_engine {
namespace {

// The `delta.tool_calls` members of a streamed answer, one per chunk.
std::vector<ToolCall> assembled(const std::vector<std::string>& fragments) {
    ToolCallAssembler assembler;
    for (const std::string& fragment : fragments) assembler.add(Json::parse(fragment));
    return assembler.calls();
}

std::string described(const std::vector<ToolCall>& calls) {
    std::string text;
    for (const ToolCall& call : calls) text += "[" + call.id + "|" + call.name + "|" + call.arguments + "]";
    return text;
}

TEST(ToolCallAssembler, JoinsTheFragmentsEachProviderSends) {
    struct Case {
        const char* label;
        std::vector<std::string> fragments;
        std::string expected;
    };
    const std::vector<Case> cases{
        // DashScope (qwen-plus): later fragments repeat "id": "" and the type.
        {"dashscope",
         {R"([{"index":0,"id":"call_0bdcc155f2534f65a05cb1","type":"function","function":{"name":"get_current_weather","arguments":"{\"location\":"}}])",
          R"([{"function":{"arguments":" \"杭州市\"}"},"index":0,"id":"","type":"function"}])"},
         R"([call_0bdcc155f2534f65a05cb1|get_current_weather|{"location": "杭州市"}])"},
        // DashScope (qwen-max): a call without arguments, then an empty function object.
        {"dashscope, no arguments",
         {R"([{"function":{"name":"get_current_time","arguments":""},"index":0,"id":"call_deb0063d315441b18b50d8","type":"function"}])",
          R"([{"function":{"arguments":"{}"},"index":0,"id":"","type":"function"}])",
          R"([{"function":{},"index":0,"id":"","type":"function"}])"},
         "[call_deb0063d315441b18b50d8|get_current_time|{}]"},
        // DeepSeek: the name first with empty arguments, then nulls.
        {"deepseek",
         {R"([{"index":0,"id":"call_00_abc","type":"function","function":{"name":"cost-calculator","arguments":""}}])",
          R"([{"index":0,"id":null,"type":null,"function":{"name":null,"arguments":"{\""}}])",
          R"([{"index":0,"function":{"arguments":"food_cost\": 12}"}}])"},
         R"([call_00_abc|cost-calculator|{"food_cost": 12}])"},
        // Two calls in one answer, fragments interleaved; the second never names an id.
        {"parallel",
         {R"([{"index":0,"id":"a","function":{"name":"rent-roi","arguments":"{\"monthly_rent\":"}}])",
          R"([{"index":1,"function":{"name":"breakeven","arguments":"{}"}}])",
          R"([{"index":0,"function":{"arguments":"1}"}}])"},
         "[a|rent-roi|{\"monthly_rent\":1}][call_1|breakeven|{}]"},
        // A whole message: calls without index, in their order.
        {"whole message",
         {R"([{"id":"x","function":{"name":"rent-roi","arguments":"{}"}},{"id":"y","function":{"name":"breakeven","arguments":"{}"}}])"},
         "[x|rent-roi|{}][y|breakeven|{}]"},
        // Hostile shapes are skipped, not trusted.
        {"hostile",
         {R"([{"index":-1,"id":"neg","function":{"name":"n","arguments":"x"}},
              {"index":99,"id":"far","function":{"name":"f","arguments":"x"}},
              {"index":"0","id":"text","function":{"name":"t","arguments":"x"}},
              {"index":1.5,"id":"half","function":{"name":"h","arguments":"x"}},
              "not an object", 42, null,
              {"index":0,"id":7,"function":{"name":["cost-calculator"],"arguments":{"food_cost":1}}}])",
          R"({"index":0})", "null", R"("text")"},
         "[call_0||]"},
    };
    for (const Case& c : cases) EXPECT_EQ(described(assembled(c.fragments)), c.expected) << c.label;
    EXPECT_TRUE(ToolCallAssembler().empty());
}

TEST(ToolCallAssembler, KeepsBoundedTextsFromAFlood) {
    ToolCallAssembler assembler;
    const Json piece = Json::array({Json{{"index", 0}, {"function", {{"arguments", std::string(4096, 'a')}}}}});
    for (int i = 0; i < 100; ++i) assembler.add(piece);
    assembler.add(Json::parse(R"([{"index":0,"id":")" + std::string(1000, 'i') + R"(","function":{"name":")" +
                              std::string(300, 'n') + R"("}}])"));
    const auto calls = assembler.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments.size(), tools::kMaxToolArgumentsBytes + 1);
    EXPECT_EQ(calls[0].id.size(), 256u);
    EXPECT_EQ(calls[0].name.size(), 256u);
    // Still refused with a reason rather than cut into something valid.
    EXPECT_NE(tools::run_tool_call("cost-calculator", calls[0].arguments).tool_message.find("参数过长"),
              std::string::npos);

    // Several calls fill at most the allowed indices.
    ToolCallAssembler many;
    for (int i = 0; i < 50; ++i) {
        many.add(Json::array({Json{{"index", i}, {"function", {{"name", "breakeven"}, {"arguments", "{}"}}}}}));
    }
    EXPECT_EQ(many.calls().size(), kMaxToolCallsPerAnswer);
}

TEST(ToolCallMessages, CarryTheCallsReasoningAndResultsBack) {
    const std::vector<ToolCall> calls{
        {"call_1", "cost-calculator", R"({"food_cost": 12})"},
        {"call_2", "rent-roi", R"({"monthly_rent": 20000, "expected_rev)"},
    };
    EXPECT_EQ(
        assistant_tool_calls_message("", "先算成本", calls).dump(),
        R"({"role":"assistant","content":"","reasoning_content":"先算成本","tool_calls":[)"
        R"({"id":"call_1","type":"function","function":{"name":"cost-calculator","arguments":"{\"food_cost\": 12}"}},)"
        R"({"id":"call_2","type":"function","function":{"name":"rent-roi","arguments":"{}"}}]})");
    EXPECT_EQ(assistant_tool_calls_message("我来算一下。", "", {calls[0]}).dump(),
              R"({"role":"assistant","content":"我来算一下。","tool_calls":[{"id":"call_1","type":"function",)"
              R"("function":{"name":"cost-calculator","arguments":"{\"food_cost\": 12}"}}]})");
    EXPECT_EQ(tool_result_message(calls[1], "错误：参数有误").dump(),
              R"({"role":"tool","tool_call_id":"call_2","content":"错误：参数有误"})");
}

TEST(ToolRounds, CarryEachRoundIntoTheNextRequestAndStopOfferingAfterFour) {
    const std::vector<ChatMessage> history{
        {"user", "食材成本12元的菜卖多少钱？", std::nullopt, std::nullopt, std::nullopt}};
    ProviderRoute route;
    route.model_sent = "deepseek-chat";
    Json body = build_completion_body(route, "系统提示", history, 0.7, 4096);
    offer_tools(body);
    EXPECT_EQ(body["tools"], tools::model_tool_definitions());
    EXPECT_EQ(body["tool_choice"], "auto");

    const std::vector<ToolCall> calls{
        {"call_a", "cost-calculator", R"({"food_cost": 12})"},
        {"call_b", "cost-calculator", R"({"food_cost": "12"})"},
        {"call_c", "cost-calculator", R"({"food_cost": 12, "target_margin": 40})"},
    };
    const auto outcomes = run_tool_round(body, 1, "", "", calls);
    ASSERT_EQ(outcomes.size(), 3u);
    const Json& messages = body["messages"];
    ASSERT_EQ(messages.size(), 2u + 1u + 3u);  // system, question, the calls, three results
    EXPECT_EQ(messages[2], assistant_tool_calls_message("", "", calls));
    const auto result = tools::execute_tool("cost-calculator", Json{{"food_cost", 12}});
    EXPECT_EQ(messages[3], tool_result_message(calls[0], result->dump()));
    EXPECT_EQ(messages[4]["tool_call_id"], "call_b");
    EXPECT_EQ(messages[4]["content"].get<std::string>().rfind("错误：", 0), 0u);
    EXPECT_EQ(messages[5]["tool_call_id"], "call_c");
    EXPECT_EQ(body["tool_choice"], "auto");
    // One calculator used twice counts once; a refused call not at all.
    EXPECT_EQ(tools_used(outcomes), std::vector<std::string>{"cost-calculator"});

    for (int round = 2; round <= kMaxToolRounds; ++round) {
        EXPECT_EQ(body["tool_choice"], "auto") << round;
        (void)run_tool_round(body, round, "", "", {calls[0]});
    }
    EXPECT_EQ(body["tool_choice"], "none");
    EXPECT_EQ(body["messages"].size(), 6u + 2u * (kMaxToolRounds - 1));
    EXPECT_TRUE(tools_used({}).empty());
}

}  // namespace
}  // namespace koripan::ai_engine
