// The chat engine: prompt texts, intents, step texts, provider table, the
// completion client against a local mock provider, and both chat commands
// end to end through the command surface.
#include <gtest/gtest.h>
#include <iostream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai_engine/base_prompt.hpp"
#include "ai_engine/chat_types.hpp"
#include "ai_engine/commands.hpp"
#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoints.hpp"
#include "ai_engine/intents.hpp"
#include "ai_engine/prompt.hpp"
#include "ai_engine/prompt_context.hpp"
#include "ai_engine/stream_steps.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/guidance.hpp"
#include "learning/learning_state.hpp"
#include "skill_manager/catalogue.hpp"
#include "support/command_harness.hpp"
#include "support/mock_http_server.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace koripan;
using namespace koripan::ai_engine;
using koripan::testing::MockHttpServer;
using koripan::testing::MockResponse;
using koripan::testing::TempHome;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A recognisable key, so tests can check that no error text or stream event ever contains it.
const std::string kTestKey = "sk-test-secret-0123456789";

// Used on text that ends with a line feed: each '\n' closes one line, so "a\nb\n" gives two lines
// and no empty tail.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// ---------------------------------------------------------------- prompt texts

TEST(BasePrompt, Is104LinesOf5931BytesEndingWithOneLineFeed) {
    // Size is counted in UTF-8 bytes, not characters.
    EXPECT_EQ(kBasePrompt.size(), 5931u);
    EXPECT_EQ(std::count(kBasePrompt.begin(), kBasePrompt.end(), '\n'), 104);
    // Together with the next check, this means there is exactly one trailing line feed.
    ASSERT_TRUE(kBasePrompt.ends_with("\n"));
    EXPECT_FALSE(kBasePrompt.ends_with("\n\n"));
    const auto lines = split_lines(kBasePrompt);
    // 104 line feeds give 104 lines because the last one only closes the final line.
    ASSERT_EQ(lines.size(), 104u);
    EXPECT_EQ(lines[0],
              "你是一个名为 Koripan 膳策 🦞 "
              "的专业餐饮AI顾问助手。你内置261个专业技能模块和20位专家总指挥官，"
              "覆盖选址、成本、菜单、营销、团队、供应链、风控、扩张全链路。");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "## ⚠️ 最高优先级规则：必须先问再答");
    EXPECT_EQ(lines[45], "```");
    EXPECT_EQ(lines[60], "```");
    EXPECT_EQ(lines[70], "   - 禁止建议用户通过亲友下单刷单量");
    EXPECT_EQ(lines[93], "|------------|-----------|-----------|");
    EXPECT_EQ(lines[102], "### 角色设定");
    EXPECT_EQ(lines[103],
              "你是15年经验的专业餐饮顾问。语气专业接地气，不说空话套话（不用\"赋能\"\"底层逻辑\"\"闭环\"），"
              "每个建议都能落地执行，不知道的就直说。");
}

TEST(SystemPrompt, AppendsSkillThenExtraText) {
    // No skill returns the base prompt unchanged; an empty skill string still adds the skill line,
    // with "[]".
    EXPECT_EQ(build_system_prompt(std::nullopt, std::nullopt), kBasePrompt);
    EXPECT_EQ(build_system_prompt(std::string(), std::nullopt),
              std::string(kBasePrompt) + "\n\n当前正在使用专业Skill：[]");

    // The memory section is appended after the skill line.
    const auto memories = build_memory_section({{"short_term", "先问城市"}});
    ASSERT_TRUE(memories);
    EXPECT_EQ(build_system_prompt(std::string("L1-选址流量评估"), memories),
              std::string(kBasePrompt) +
                  "\n\n当前正在使用专业Skill：[L1-选址流量评估]"
                  "\n\n## 📝 相关经验参考（来自学习记忆库）\n> 以下内容基于历史用户反馈和经验积累，供你参考：\n"
                  "- [short_term] 先问城市\n请在回答时适当结合这些经验，但不要直接引用此段。");
}

// Order in the prompt: skill line, skill details, then the persona block, and the extra text last.
TEST(SystemPrompt, SkillDetailsFollowTheSkillLineAndThePersonaComesBeforeTheRules) {
    PromptContext context;
    context.skill = SkillDetails{"菜单工程分析", "菜单工程", "找出明星菜", "# 菜单工程\n正文"};
    context.expert = ExpertPersona{"菜单工程师", "菜单工程 · 定价", "把菜单变成无声推销员", {"定价心理学", "爆品培育"}};
    EXPECT_EQ(build_system_prompt(std::string("L2-menu-engineering"), std::string("\n\n[规则]"), context),
              std::string(kBasePrompt) +
                  "\n\n当前正在使用专业Skill：[L2-menu-engineering]"
                  "\n技能名称：菜单工程分析（菜单工程）\n技能说明：找出明星菜\n技能文档：\n# 菜单工程\n正文"
                  "\n\n## 🎭 当前专家角色\n你现在是「菜单工程师」，专长：菜单工程 · 定价。\n把菜单变成无声推销员"
                  "\n擅长：定价心理学、爆品培育\n请以这位专家的视角和口吻回答，同时遵守以上全部规则。"
                  "\n\n[规则]");

    // Details only ever extend a chosen skill's line.
    context.expert.reset();
    // Without a chosen skill, the context's skill details are dropped, even though they are still
    // set.
    EXPECT_EQ(build_system_prompt(std::nullopt, std::nullopt, context), kBasePrompt);
}

TEST(SystemPrompt, SkillDocumentIsCutAtFourThousandCharactersNotBytes) {
    // 4100 characters of three bytes each; the cut keeps 4000 characters, which is 12000 bytes,
    // and the header then says 节选.
    std::string document;
    for (int i = 0; i < 4100; ++i) document += "菜";
    PromptContext context;
    context.skill = SkillDetails{"名", "模块", "说明", document};
    const std::string prompt = build_system_prompt(std::string("x"), std::nullopt, context);
    const std::string head = "\n技能文档（节选）：\n";
    const auto at = prompt.find(head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(prompt.substr(at + head.size()), document.substr(0, 4000 * 3));
}

TEST(PromptContext, FindsCatalogueTextsTheSkillDocumentAndThePersona) {
    TempHome home;
    // The document is looked up under skills/kori-pan-v4/L2-advanced/<id>/SKILL.md; secret.md sits
    // outside that tree for the path check below.
    const auto folder = home.root() / "skills" / "kori-pan-v4" / "L2-advanced" / "L2-menu-engineering";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "# 菜单工程\n四象限";
    std::ofstream(home.root() / "secret.md") << "不该读到";

    ChatRequest request;
    request.use_skill = "L2-menu-engineering";
    request.expert = "m2-menu";
    const PromptContext context = prompt_context_for(request, home.root() / "skills");
    ASSERT_TRUE(context.skill);
    EXPECT_EQ(context.skill->name, "菜单工程分析");
    EXPECT_EQ(context.skill->module_name, "菜单工程");
    EXPECT_FALSE(context.skill->description.empty());
    EXPECT_EQ(context.skill->document, "# 菜单工程\n四象限");
    ASSERT_TRUE(context.expert);
    EXPECT_EQ(context.expert->name, "菜单工程师");
    // The persona's skill list comes from the catalogue and has five entries.
    EXPECT_EQ(context.expert->skills.size(), 5u);

    // Unknown ids add nothing; an id that walks out of the folder is never opened.
    request.use_skill = "L9-unknown";
    request.expert = "m99";
    const PromptContext unknown = prompt_context_for(request, home.root() / "skills");
    EXPECT_FALSE(unknown.skill);
    EXPECT_FALSE(unknown.expert);
    // A document path that climbs out of the skill folder yields nothing, even though the file
    // exists.
    EXPECT_FALSE(skill_manager::read_skill_document(home.root() / "skills" / "a" / "b", "../../../secret.md", 100));
}

TEST(PromptContext, EveryCatalogueSkillHasAChineseNameAndDescription) {
    // Spot-checks four ids of different kinds and levels.
    for (const char* id : {"catering-data-analyzer", "L1-kol-cooperation", "saas-integration", "L3-crisis-plan"}) {
        const auto skill = skill_manager::find_catalogue_skill(id);
        ASSERT_TRUE(skill) << id;
        EXPECT_FALSE(skill->name.empty()) << id;
        EXPECT_FALSE(skill->description.empty()) << id;
    }
}

TEST(SystemPrompt, MemorySectionListsEveryMemoryInOrder) {
    // No memories gives no section at all, not an empty heading; entries keep their given order,
    // not sorted by category.
    EXPECT_FALSE(build_memory_section({}));
    EXPECT_EQ(build_memory_section({{"work", "A"}, {"long_term", "B"}, {"short_term", "C"}}),
              "\n\n## 📝 相关经验参考（来自学习记忆库）\n> 以下内容基于历史用户反馈和经验积累，供你参考：\n"
              "- [work] A\n- [long_term] B\n- [short_term] C\n请在回答时适当结合这些经验，但不要直接引用此段。");
}

TEST(OfflineReply, GreetsOnlyWhenTheQuestionContainsNiHao) {
    const std::string greeting =
        "你好！我是 Koripan 膳策 🦞，你的私人餐饮智囊团。内置 261 个专业 Skill 和 20 "
        "位专家总指挥官，有任何问题尽管问我！";
    // "您好" does not contain "你好", so it gets the summary, with the skills joined by ", ".
    EXPECT_EQ(offline_reply("你好呀，在吗", {"L1-QSCV标准"}), greeting);
    EXPECT_EQ(offline_reply("您好", {"L1-QSCV标准", "L1-服务标准"}),
              "分析完成！\n\n### 已调用的 Skill\n**L1-QSCV标准, L1-服务标准**\n\n[AI 回复内容]\n\n---\n"
              "*由 Koripan 膳策 餐饮AI专家系统生成*");
}

// ------------------------------------------------------------ intents and steps

TEST(Intents, FirstMatchingRowWins) {
    struct Case {
        const char* question;
        const char* title;
        bool calculation;
    };
    // Order decides: "外卖菜单怎么定价" hits the menu row before the delivery row. The calculation check
    // is separate and case-sensitive, so "ROI" counts but "roi" does not.
    const std::vector<Case> cases{
        {"外卖菜单怎么定价", "意图识别：菜单工程策略", true},
        {"美团被扣分怎么申诉", "意图识别：外卖专家总调度", false},
        {"员工成本太高", "意图识别：成本控制系统", true},
        {"火锅店选址", "意图识别：选址评估", false},
        {"开店", "意图识别：选址评估", false},
        {"", "意图识别：综合咨询分析", false},
        {"投资回报怎么算", "意图识别：资本运作全案", true},
        {"多平台怎么做", "意图识别：外卖专家总调度", false},
        {"保证金", "意图识别：平台规则咨询", false},
        {"想做连锁", "意图识别：加盟扩张规划", false},
        {"抖音怎么玩", "意图识别：营销渠道策略", false},
        {"火锅", "意图识别：火锅品类运营", false},
        {"ROI多少", "意图识别：综合咨询分析", true},
        {"roi多少", "意图识别：综合咨询分析", false},
        {"营业额和租金", "意图识别：综合咨询分析", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recognise_intent(c.question).title, c.title) << c.question;
        EXPECT_EQ(needs_calculation(c.question), c.calculation) << c.question;
    }
    EXPECT_EQ(recognise_intent("茶饮怎么做").description, "奶茶：配方研发、成本控制、季节性轮换");
    EXPECT_EQ(recognise_intent("").description, "多维度餐厅经营分析，使用专家知识库进行全方位诊断");
}

TEST(StreamSteps, TextsCountEveryMatchedEntry) {
    // The title counts every entry (5 here), and the content joins all entries with " / ".
    const std::vector<skill_manager::RouteEntry> entries{{"L0-外卖指挥官", "外卖总控"},
                                                         {"L2-外卖实战技巧172招", "运营模块"},
                                                         {"L2-新店起号30天手册", "运营模块"},
                                                         {"L2-美团进阶运营", "运营模块"},
                                                         {"L2-外卖运营", "营销模块"}};
    EXPECT_EQ(step_event(skill_match_step(entries)),
              Json::parse(R"({"event_type":"skill_match","step":{"step_type":"skill_match",
                  "title":"匹配到 5 个专业 Skill",
                  "content":"L0-外卖指挥官 / L2-外卖实战技巧172招 / L2-新店起号30天手册 / L2-美团进阶运营 / L2-外卖运营",
                  "icon":"✨"}})"));
    // The title wraps the skill id in 【】, and the content names its module.
    const auto tool = tool_call_step({"L1-选址流量评估", "选址模块"});
    EXPECT_EQ(tool.title, "正在调用【L1-选址流量评估】知识库");
    EXPECT_EQ(tool.content, "从选址模块提取专业知识");
    EXPECT_EQ(synthesis_step(5).content, "5 Skills + 行业知识库 + 大模型推理");
    EXPECT_EQ(content_event("答", false),
              Json::parse(R"({"event_type":"content_chunk","content":"答","finished":false})"));
    // A finished chunk becomes a `done` event rather than a `content_chunk`.
    EXPECT_EQ(content_event("", true), Json::parse(R"({"event_type":"done","content":"","finished":true})"));
}

// ------------------------------------------------------------- request records

TEST(ChatRequestDecoding, AcceptsOptionalMembersAndRejectsBadShapes) {
    // Accepted as is: an unknown member, int64's minimum token count, a null model (which becomes
    // "deepseek-v3"), integer temperature 1 (read as 1.0), a negative max_tokens, and an empty
    // use_skill, which stays an empty string rather than absent.
    auto full = decode_chat_request(Json::parse(R"({"messages":[{"role":"user","content":"q","timestamp":null,
        "skill_name":"s","tokens_used":-9223372036854775808}],"model":null,"temperature":1,"max_tokens":-5,
        "use_skill":"","stream":true,"unknown":1})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->model_id(), "deepseek-v3");
    EXPECT_EQ(full->question(), "q");
    EXPECT_EQ(full->temperature, 1.0);
    EXPECT_EQ(full->max_tokens, -5);
    EXPECT_EQ(full->use_skill, "");
    EXPECT_FALSE(full->expert);

    auto empty = decode_chat_request(Json::parse(R"({"messages":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->question(), "");

    // The errors are matched as substrings. 2147483648 is one past int32's maximum, so it is
    // "invalid value", while 1.5 for an integer is "invalid type".
    const std::vector<std::pair<const char*, const char*>> rejected{
        {R"({})", "missing field `messages`"},
        {R"({"messages":[{"content":"q"}]})", "missing field `role`"},
        {R"({"messages":[{"role":"user"}]})", "missing field `content`"},
        {R"({"messages":[{"role":"user","content":"q","tokens_used":1.5}]})", "invalid type"},
        {R"({"messages":[],"max_tokens":2147483648})", "invalid value"},
        {R"({"messages":[],"temperature":"hot"})", "invalid type"},
        {R"({"messages":{}})", "invalid type"},
    };
    for (const auto& [text, error] : rejected) {
        auto decoded = decode_chat_request(Json::parse(text));
        ASSERT_FALSE(decoded) << text;
        EXPECT_NE(decoded.error().find(error), std::string::npos) << text << " -> " << decoded.error();
    }
}

TEST(CompletionClient, ResponseFields) {
    // Only the first choice's message content counts; a null content or a choice without `message`
    // gives no answer.
    EXPECT_EQ(answer_text(Json::parse(R"({"choices":[{"message":{"content":"答"}},{"message":{"content":"x"}}]})")),
              "答");
    for (const char* shape : {R"({"choices":[]})", R"({})", R"([])", R"("text")", R"({"choices":{}})",
                              R"({"choices":[{"message":{"content":null}}]})", R"({"choices":[{"text":"x"}]})"}) {
        EXPECT_FALSE(answer_text(Json::parse(shape))) << shape;
    }
    // Any integer up to int64's maximum is kept; 2^63, fractions, strings, null and a missing
    // `usage` all count as 0 tokens.
    EXPECT_EQ(total_tokens(Json::parse(R"({"usage":{"total_tokens":123}})")), 123);
    EXPECT_EQ(total_tokens(Json::parse(R"({"usage":{"total_tokens":9223372036854775807}})")), 9223372036854775807);
    for (const char* shape : {R"({"usage":{"total_tokens":9223372036854775808}})", R"({"usage":{"total_tokens":1.5}})",
                              R"({"usage":{"total_tokens":"12"}})", R"({"usage":null})", R"({})"}) {
        EXPECT_EQ(total_tokens(Json::parse(shape)), 0) << shape;
    }
}

TEST(CompletionClient, ErrorTextsOfBothCommands) {
    using Stage = CompletionFailure::Stage;
    // A Status failure shows the code with its reason phrase; Send failures get "API err: " only
    // in chat; Body texts pass through unchanged in both commands.
    EXPECT_EQ(stream_error({Stage::Status, 401, {}}).text, "API error 401 Unauthorized");
    EXPECT_EQ(chat_error({Stage::Status, 500, {}}).text, "err(500 Internal Server Error)");
    EXPECT_EQ(stream_error({Stage::Send, 0, "Could not connect"}).text, "Could not connect");
    EXPECT_EQ(chat_error({Stage::Send, 0, "Could not connect"}).text, "API err: Could not connect");
    EXPECT_EQ(stream_error({Stage::Body, 200, "bad body"}).text, "bad body");
    EXPECT_EQ(chat_error({Stage::Body, 200, "bad body"}).text, "bad body");
}

TEST(CompletionClient, GivesUpWhenTheProviderNeverAnswers) {
    // The mock answers only after 5 s; the client's limits must end the wait well before then.
    MockHttpServer server(MockResponse{200, R"({"choices":[]})", "application/json", milliseconds(5000)});
    const auto client = http::make_curl_client();
    asio::io_context io;
    const auto started = Clock::now();
    // co_spawn with use_future lets io.run() drive the coroutine to completion on this thread
    // before get() reads the outcome.
    auto pending =
        asio::co_spawn(io,
                       post_chat_completion(*client, {server.base_url() + "/chat/completions", kTestKey, "{}"},
                                            CompletionLimits{milliseconds(1000), milliseconds(300)}),
                       asio::use_future);
    io.run();
    const auto outcome = pending.get();
    const auto failure = std::get_if<CompletionFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, CompletionFailure::Stage::Send);
    EXPECT_NE(failure->description.find("timed out"), std::string::npos) << failure->description;
    // The failure must be reported at the Send stage and must say "timed out".
    EXPECT_LT(Clock::now() - started, milliseconds(4000));
}

// ----------------------------------------------------- commands, end to end

struct RecordedEvent {
    // Each stream event with the time it arrived, so the gaps between events can be checked
    // against the pauses.
    Json payload;
    Clock::time_point at;
};

class ChatCommands : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    ChatCommands() {
        // Each provider's base URL points at the mock under its own path prefix, so the request
        // target shows which provider was chosen. Silicon gets a URL but no key.
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"DEEPSEEK_API_KEY", kTestKey},
                 {"DASHSCOPE_API_KEY", kTestKey},
                 {"DEEPSEEK_BASE_URL", server.base_url() + "/deepseek"},
                 {"DASHSCOPE_BASE_URL", server.base_url() + "/compatible-mode/v1"},
                 {"SILICONFLOW_BASE_URL", server.base_url() + "/silicon/v1"}}) {
            home.env().set(name, value);
        }
        // Keys come from the environment here; nothing touches a real keyring.
        ai_engine::register_commands(
            surface, learning_slot,
            std::make_shared<EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()));
        // Events may arrive from other threads, hence the mutex; only stream events are recorded.
        events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard<std::mutex> guard(events_mutex);
            if (name == kStreamEventName) received.push_back({payload, Clock::now()});
        });
    }

    // Without this, both commands refuse with "请先登录".
    void log_in() {
        auto locked = state.app_state.lock();
        ASSERT_TRUE(locked);
        (*locked)->is_authenticated = true;
        (*locked)->current_user = UserInfo{"1", "owner@example.com", "user", std::nullopt, "1700000000"};
    }

    template <class T>
    static void poison(Guarded<T>& guarded) {
        try {
            auto locked = guarded.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(guarded.is_poisoned());
    }

    static Json user_message(const std::string& content) { return Json{{"role", "user"}, {"content", content}}; }

    // Members of `extra` are added to the request or replace the default `messages`.
    static Json request_for(const std::string& question, Json extra = Json::object()) {
        Json request = {{"messages", Json::array({user_message(question)})}};
        for (auto& [key, value] : extra.items()) request[key] = value;
        return request;
    }

    CommandResult call(const std::string& command, const Json& request) {
        // The surface expects the chat request under the argument name "request".
        return surface.call(command, Json{{"request", request}});
    }

    std::vector<RecordedEvent> events_received() {
        std::lock_guard<std::mutex> guard(events_mutex);
        return received;
    }

    std::vector<std::string> event_types() {
        std::vector<std::string> types;
        for (const auto& event : events_received()) types.push_back(event.payload["event_type"]);
        return types;
    }

    // Returns null Json when the mock has recorded fewer requests than `index + 1`.
    Json sent_body(std::size_t index = 0) {
        const auto requests = server.requests();
        if (index >= requests.size()) return Json();
        return Json::parse(requests[index].body);
    }

    // Questions still running must not outlive the fixture's own members.
    void TearDown() override { runtime.shutdown(); }

    // The default reply: one answer and 321 total tokens, used by the tests that check
    // `tokens_used`.
    MockHttpServer server{MockResponse{200, R"({"choices":[{"message":{"content":"模型的回答"}}],
        "usage":{"total_tokens":321}})"}};
    Guarded<learning::LearningSlot> learning_slot;
    std::mutex events_mutex;
    std::vector<RecordedEvent> received;
};

TEST_F(ChatCommands, StreamShowsEveryStepWithItsPausesThenTheAnswer) {
    // With the pause setting unset, the real pauses apply, so the timing checks below are
    // meaningful.
    home.env().unset("KORIPAN_STEP_PAUSES");
    log_in();
    // Five matched entries (cost group, then delivery) and a calculation keyword.
    const auto started = Clock::now();
    auto result = call("chat_stream", request_for("我想开个外卖店，成本怎么算"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json("模型的回答"));

    const auto events = events_received();
    // Three tool_call steps, although five skills matched; calculation appears because the
    // question contains 成本.
    const std::vector<std::string> expected_types{"thinking_start", "analysis",  "skill_match", "tool_call",
                                                  "tool_call",      "tool_call", "calculation", "ai_synthesis",
                                                  "content_chunk",  "done"};
    ASSERT_EQ(event_types(), expected_types);

    const auto step = [&](std::size_t i) { return events[i].payload["step"]; };
    EXPECT_EQ(step(0), Json::parse(R"({"step_type":"thinking_start","title":"Koripan 膳策 正在分析问题...",
        "content":"启动餐饮AI专家系统","icon":"🧠"})"));
    EXPECT_EQ(step(1)["title"], "意图识别：成本控制系统");  // 成本 is tested before 外卖
    EXPECT_EQ(step(1)["content"], "食材成本追踪 + 损耗管理 + 供应商ABC分类");
    EXPECT_EQ(step(1)["icon"], "🧠");
    EXPECT_EQ(step(2)["title"], "匹配到 5 个专业 Skill");
    EXPECT_EQ(step(2)["content"],
              "L1-成本控制系统 / L2-库存优化 / L0-外卖指挥官 / L2-外卖实战技巧172招 / L2-新店起号30天手册");
    EXPECT_EQ(step(3)["title"], "正在调用【L1-成本控制系统】知识库");
    EXPECT_EQ(step(4)["content"], "从财务模块提取专业知识");
    EXPECT_EQ(step(5)["title"], "正在调用【L0-外卖指挥官】知识库");
    EXPECT_EQ(step(5)["content"], "从外卖总控模块提取专业知识");
    EXPECT_EQ(step(6), Json::parse(R"({"step_type":"calculation","title":"餐饮数据计算引擎运行中",
        "content":"成本 / 毛利 / 盈亏平衡点 / ROI 计算","icon":"🔢"})"));
    EXPECT_EQ(step(7), Json::parse(R"({"step_type":"ai_synthesis","title":"AI 正在综合分析并生成方案",
        "content":"5 Skills + 行业知识库 + 大模型推理","icon":"🤖"})"));
    // Each step event's event_type equals its step's step_type.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(events[i].payload["event_type"], step(i)["step_type"]);
    EXPECT_EQ(events[8].payload,
              Json::parse(R"({"event_type":"content_chunk","content":"模型的回答","finished":false})"));
    // The provider's token count is shown small under the answer.
    EXPECT_EQ(events[9].payload,
              Json::parse(R"({"event_type":"done","content":"","finished":true,"tokens_used":321})"));

    // Timers never fire early, so each gap is at least its pause (1 ms for clock rounding).
    // Pause before each event; the content event follows the provider request.
    const std::vector<int> pause_before{0, 200, 300, 400, 400, 400, 400, 500, 0, 100};
    EXPECT_GE(events[0].at, started);
    // The minimum pauses add up to 200 + 300 + 4 × 400 + 500 + 0 + 100 = 2700 ms, so this test
    // runs for at least that long.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_GE(events[i].at - events[i - 1].at, milliseconds(pause_before[i] - 1)) << "before event " << i;
    }
}

// Forty turns with extra members; only role and content may reach the provider.
TEST_F(ChatCommands, StreamSendsTheFixedSamplingAndTheWholeHistory) {
    log_in();
    Json history = Json::array();
    for (int i = 0; i < 40; ++i) {
        Json message = {{"role", i % 2 == 0 ? "user" : "assistant"},
                        {"content", "第" + std::to_string(i) + "条"},
                        {"timestamp", "2024-01-01"},
                        {"skill_name", "x"},
                        {"tokens_used", 12}};
        history.push_back(message);
    }
    // The stream command ignores the requested sampling (1.2 and 100) and `stream: true`, and
    // always sends 0.7, 4096 and false.
    const Json request = {{"messages", history}, {"model", "deepseek-chat"},       {"temperature", 1.2},
                          {"max_tokens", 100},   {"use_skill", "L1-选址流量评估"}, {"stream", true}};
    auto result = call("chat_stream", request);
    ASSERT_TRUE(result) << result.error();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/deepseek/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kTestKey);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");

    const Json body = sent_body();
    // The retired name still selects DeepSeek, which gets today's fast model.
    EXPECT_EQ(body["model"], "deepseek-flash");
    EXPECT_EQ(body["thinking"], (Json{{"type", "disabled"}}));
    EXPECT_EQ(body["temperature"], 0.7);
    // 0.7 must go out as a float member.
    EXPECT_TRUE(body["temperature"].is_number_float());
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["stream"], false);
    ASSERT_EQ(body["messages"].size(), 41u);
    EXPECT_EQ(body["messages"][0],
              (Json{{"role", "system"},
                    {"content", std::string(kBasePrompt) + "\n\n当前正在使用专业Skill：[L1-选址流量评估]"}}));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(body["messages"][i + 1], (Json{{"role", history[i]["role"]}, {"content", history[i]["content"]}}));
    }
    // Exactly six members: model, thinking, temperature, max_tokens, stream and messages.
    EXPECT_EQ(body.size(), 6u);
}

TEST_F(ChatCommands, ChatSendsTheRequestedSamplingAndReportsTokens) {
    log_in();
    struct Case {
        Json extra;
        double temperature;
        int max_tokens;
    };
    // chat honours the requested sampling. Null falls back to 0.7 and 4096, integer 0 is still
    // sent as the float 0.0, and -5 passes through.
    const std::vector<Case> cases{
        {{{"temperature", 1.2}, {"max_tokens", 100}}, 1.2, 100},
        {{{"temperature", nullptr}, {"max_tokens", nullptr}}, 0.7, 4096},
        {{{"temperature", 0}, {"max_tokens", -5}}, 0.0, -5},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Json extra = cases[i].extra;
        extra["model"] = "qwen";
        extra["use_skill"] = "L2-菜单工程矩阵";
        auto reply = call("chat", request_for("菜单怎么定价", extra));
        ASSERT_TRUE(reply) << reply.error();
        // The exact reply text, members in this order, with the skill echoed as `skill_applied`.
        EXPECT_EQ(reply->dump(), R"({"content":"模型的回答","model":"qwen","tokens_used":321,)"
                                 R"("skill_applied":"L2-菜单工程矩阵"})");
        const Json body = sent_body(i);
        // "qwen" selects the DashScope path and is sent as the model "qwen-max".
        EXPECT_EQ(server.requests()[i].target, "/compatible-mode/v1/chat/completions");
        EXPECT_EQ(body["model"], "qwen-max");
        EXPECT_EQ(body["temperature"], cases[i].temperature) << i;
        EXPECT_TRUE(body["temperature"].is_number_float()) << body.dump();
        EXPECT_EQ(body["max_tokens"], cases[i].max_tokens) << i;
        EXPECT_EQ(body["stream"], false);
        EXPECT_EQ(body["messages"][0]["content"],
                  std::string(kBasePrompt) + "\n\n当前正在使用专业Skill：[L2-菜单工程矩阵]");
    }
    // chat emits no stream events.
    EXPECT_TRUE(events_received().empty());
}

TEST_F(ChatCommands, ModelIdsWithoutAProviderOrKeyAnswerOffline) {
    log_in();
    // Wrong case, custom model, empty id, and a provider whose key is not set.
    for (const char* model : {"QWEN", "my-model", "", "silicon"}) {
        auto reply = call("chat", request_for("你好", {{"model", model}}));
        ASSERT_TRUE(reply) << reply.error();
        // The offline reply tags the requested id with "[Demo Mode]", reports 0 tokens and a null
        // skill.
        EXPECT_EQ((*reply)["model"], std::string(model) + "[Demo Mode]");
        EXPECT_EQ((*reply)["tokens_used"], 0);
        EXPECT_EQ((*reply)["skill_applied"], nullptr);
        EXPECT_EQ(
            (*reply)["content"],
            "你好！我是 Koripan 膳策 🦞，你的私人餐饮智囊团。内置 261 个专业 Skill 和 20 "
            "位专家总指挥官，有任何问题尽管问我！");
    }
    auto summary = call("chat", request_for("您好", {{"model", "QWEN"}}));
    ASSERT_TRUE(summary);
    EXPECT_NE((*summary)["content"].get<std::string>().find("**L1-QSCV标准, L1-服务标准**"), std::string::npos);

    auto streamed = call("chat_stream", request_for("你好", {{"model", "QWEN"}}));
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(streamed->get<std::string>().rfind("你好！我是 Koripan 膳策", 0), 0u);
    // Offline streaming still shows its steps, with two tool calls and no calculation step, since
    // 你好 has no calculation keyword; no HTTP request is made.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"thinking_start", "analysis", "skill_match", "tool_call",
                                                       "tool_call", "ai_synthesis", "content_chunk", "done"}));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ChatCommands, EmptyHistorySendsOnlyTheSystemMessage) {
    log_in();
    // A null model falls back to DeepSeek, and an empty history sends the system message alone.
    auto result = call("chat_stream", Json{{"messages", Json::array()}, {"model", nullptr}});
    ASSERT_TRUE(result) << result.error();
    const auto events = events_received();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].payload["step"]["title"], "意图识别：综合咨询分析");
    EXPECT_EQ(sent_body()["messages"], Json::array({Json{{"role", "system"}, {"content", std::string(kBasePrompt)}}}));
    EXPECT_EQ(server.requests()[0].target, "/deepseek/chat/completions");
}

TEST_F(ChatCommands, ProviderFailuresBecomeEachCommandsErrorText) {
    log_in();
    struct Case {
        MockResponse response;
        std::string stream_error;  // prefix
        std::string chat_error;    // prefix
    };
    const std::vector<Case> cases{
        {{401, R"({"error":"bad key"})"}, "API error 401 Unauthorized", "err(401 Unauthorized)"},
        {{500, R"({"choices":[{"message":{"content":"ignored"}}]})"},
         "API error 500 Internal Server Error",
         "err(500 Internal Server Error)"},
        {{599, "{}"}, "API error 599 <unknown status code>", "err(599 <unknown status code>)"},
        {{200, "not json"}, kUnreadableAnswerError, kUnreadableAnswerError},
        // An address that is a web site, not a model service.
        {{200, "<!DOCTYPE html>\n<html><head><title>Welcome</title></head></html>"},
         kNotAModelServiceError,
         kNotAModelServiceError},
    };
    for (const auto& c : cases) {
        server.set_response(c.response);
        auto reply = call("chat", request_for("你好"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().rfind(c.chat_error, 0), 0u) << reply.error();
        // The key must never leak into an error.
        EXPECT_EQ(reply.error().find(kTestKey), std::string::npos);
    }

    // chat_stream ends after the synthesis step without the answer events.
    for (const auto& c : cases) {
        server.set_response(c.response);
        {
            std::lock_guard<std::mutex> guard(events_mutex);
            // Cleared so each case checks only its own events.
            received.clear();
        }
        auto result = call("chat_stream", request_for("你好"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().rfind(c.stream_error, 0), 0u) << result.error();
        const auto types = event_types();
        ASSERT_FALSE(types.empty());
        // The stream stops at the synthesis step: no content_chunk and no done event.
        EXPECT_EQ(types.back(), "ai_synthesis");
        for (const auto& event : events_received()) EXPECT_EQ(event.payload.dump().find(kTestKey), std::string::npos);
    }
}

TEST_F(ChatCommands, EmptyChoicesAreAnEmptyAnswerNotAnError) {
    log_in();
    // A fractional token count also becomes 0.
    server.set_response({200, R"({"choices":[],"usage":{"total_tokens":1.5}})"});
    auto reply = call("chat", request_for("成本"));
    ASSERT_TRUE(reply) << reply.error();
    // chat shows "(none)", while chat_stream returns "" and still sends an empty content chunk
    // before done.
    EXPECT_EQ((*reply)["content"], "(none)");
    EXPECT_EQ((*reply)["tokens_used"], 0);

    auto streamed = call("chat_stream", request_for("成本"));
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(*streamed, Json(""));
    const auto events = events_received();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].payload["content"], "");
    EXPECT_EQ(events.back().payload["event_type"], "done");
}

TEST_F(ChatCommands, UnreachableProviderIsTheClientsOwnDescription) {
    log_in();
    // Stopping a server after taking its address leaves a URL with nothing listening on it.
    MockHttpServer closed;
    const std::string closed_url = closed.base_url();
    closed.stop();
    home.env().set("DEEPSEEK_BASE_URL", closed_url);

    auto reply = call("chat", request_for("你好"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("API err: ", 0), 0u) << reply.error();
    EXPECT_GT(reply.error().size(), std::string("API err: ").size());

    auto streamed = call("chat_stream", request_for("你好"));
    ASSERT_FALSE(streamed);
    // The stream's error is the chat error without the "API err: " prefix.
    EXPECT_EQ("API err: " + streamed.error(), reply.error());
    EXPECT_EQ(event_types().back(), "ai_synthesis");
}

TEST_F(ChatCommands, PromptsCarryLearnedRulesAndRelatedMemories) {
    log_in();
    auto opened = learning::LearningState::open(home.data_home() / "learning.db");
    ASSERT_TRUE(opened) << opened.error();
    std::shared_ptr<learning::LearningState> learning = *opened;
    {
        auto connection = learning->connection();
        ASSERT_TRUE(connection);
        // One rule, one memory related to 成本 and one unrelated memory.
        for (const char* sql : {
                 "INSERT INTO dynamic_redlines (rule_text, severity) VALUES ('不得建议刷单', 'critical')",
                 "INSERT INTO memories (category, content) VALUES ('long_term', '成本 先问月营业额')",
                 "INSERT INTO memories (category, content) VALUES ('work', '与问题无关')",
             }) {
            auto done = (*connection)->execute(sql);
            ASSERT_TRUE(done) << done.error();
        }
    }
    const auto rules = learning::build_adaptive_rules_section(*learning);
    ASSERT_TRUE(rules);
    {
        auto slot = learning_slot.lock();
        ASSERT_TRUE(slot);
        **slot = learning;
    }
    const auto memories = build_memory_section({{"long_term", "成本 先问月营业额"}});

    auto streamed = call("chat_stream", request_for("成本", {{"use_skill", "L1-成本控制系统"}}));
    ASSERT_TRUE(streamed) << streamed.error();
    // Order after the base prompt: skill line, then rules, then related memories; the `work`
    // memory is left out as unrelated.
    EXPECT_EQ(sent_body(0)["messages"][0]["content"],
              std::string(kBasePrompt) + "\n\n当前正在使用专业Skill：[L1-成本控制系统]" + *rules + *memories);

    // `chat` takes the rules but never the memories.
    auto reply = call("chat", request_for("成本"));
    ASSERT_TRUE(reply) << reply.error();
    // No use_skill here, so there is no skill line; the rules follow the base prompt directly.
    EXPECT_EQ(sent_body(1)["messages"][0]["content"], std::string(kBasePrompt) + *rules);

    // No related memory: the rules alone.
    auto unrelated = call("chat_stream", request_for("招聘"));
    ASSERT_TRUE(unrelated) << unrelated.error();
    EXPECT_EQ(sent_body(2)["messages"][0]["content"], std::string(kBasePrompt) + *rules);
}

TEST_F(ChatCommands, QuestionsOfAnExpertsConversationCarryThePersona) {
    log_in();
    // The catalogue persona for "m2-menu" is used by both commands; a null use_skill adds no skill
    // line.
    auto streamed = call("chat_stream", request_for("菜单怎么调？", {{"expert", "m2-menu"}, {"use_skill", nullptr}}));
    ASSERT_TRUE(streamed) << streamed.error();
    auto reply = call("chat", request_for("菜单怎么调？", {{"expert", "m2-menu"}}));
    ASSERT_TRUE(reply) << reply.error();
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string system = sent_body(i)["messages"][0]["content"];
        EXPECT_TRUE(system.starts_with(kBasePrompt)) << i;
        EXPECT_NE(system.find("\n\n## 🎭 当前专家角色\n你现在是「菜单工程师」，专长：菜单工程 · 定价 · 爆品打造。"),
                  std::string::npos)
            << i;
        EXPECT_NE(system.find("擅长：菜单工程ABC矩阵、定价心理学"), std::string::npos) << i;
    }
    auto plain = call("chat_stream", request_for("菜单怎么调？"));
    ASSERT_TRUE(plain) << plain.error();
    // Without an expert, and with no skill or learning state, the system message is the bare base
    // prompt.
    EXPECT_EQ(sent_body(2)["messages"][0]["content"], std::string(kBasePrompt));
}

TEST_F(ChatCommands, RefusesBeforeAnyEventWhenLoggedOutOrALockIsPoisoned) {
    // The login check comes first, then the learning slot's poison, then the app state's. A
    // poisoned app state fails before the login is read.
    for (const char* command : {"chat_stream", "chat"}) {
        auto result = call(command, request_for("你好"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "请先登录");
    }

    log_in();
    poison(learning_slot);
    for (const char* command : {"chat_stream", "chat"}) {
        auto result = call(command, request_for("你好"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    }

    poison(state.app_state);
    for (const char* command : {"chat_stream", "chat"}) {
        auto result = call(command, request_for("你好"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    }
    // No refusal emits an event or reaches the provider.
    EXPECT_TRUE(events_received().empty());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ChatCommands, MalformedRequestsAreRejectedBeforeTheCommandRuns) {
    log_in();
    // A call without the `request` argument fails, and the error names it.
    auto missing = surface.call("chat_stream", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("request"), std::string::npos);
    // Decoding errors surface as command errors before any step is shown.
    auto bad_member = call("chat", Json{{"messages", Json::array({Json{{"role", "user"}}})}});
    ASSERT_FALSE(bad_member);
    EXPECT_NE(bad_member.error().find("missing field `content`"), std::string::npos) << bad_member.error();
    EXPECT_TRUE(events_received().empty());
}

}  // namespace
