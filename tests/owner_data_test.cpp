// The owner's own data around a question: the store profile (its commands,
// its prompt section, export and import) and, against a mock provider, what
// the chat commands send.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ai_engine/base_prompt.hpp"
#include "ai_engine/commands.hpp"
#include "ai_engine/endpoints.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "history/commands.hpp"
#include "history/history_service.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/mock_http_server.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

using testing::MockHttpServer;
using testing::MockResponse;
using testing::TempHome;

const std::string kTestKey = "sk-test-owner-data";

// History and the chat commands over one temporary home, a provider that
// always answers, and accounts signed in by id.
class OwnerData : public ::testing::Test {
protected:
    OwnerData() {
        home.env().set("DEEPSEEK_API_KEY", kTestKey);
        home.env().set("DEEPSEEK_BASE_URL", server.base_url() + "/deepseek");
        std::ostringstream out;
        std::ostringstream err;
        history->open(home.data_home(), out, err);
        history::register_commands(surface, history);
        ai_engine::register_commands(
            surface, learning_slot,
            std::make_shared<ai_engine::EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()), history);
        sign_in("account-a");
    }

    void sign_in(const std::string& id) {
        auto app = state.app_state.lock();
        ASSERT_TRUE(app.ok());
        (*app)->is_authenticated = true;
        (*app)->current_user = UserInfo{id, id + "@shop.cn", id, std::nullopt, "0"};
    }

    Json call(const std::string& name, Json args = Json::object()) {
        auto result = surface.call(name, std::move(args));
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        return result ? *result : Json();
    }

    Error call_error(const std::string& name, Json args) {
        auto result = surface.call(name, std::move(args));
        EXPECT_FALSE(result.ok()) << name << " answered " << (result ? result->dump() : "");
        return result ? Error{} : std::move(result).take_error();
    }

    static Json question(const std::string& text, Json extra = Json::object()) {
        Json request = {{"messages", Json::array({Json{{"role", "user"}, {"content", text}}})}};
        for (auto& [key, value] : extra.items()) request[key] = value;
        return Json{{"request", request}};
    }

    Json sent_body(std::size_t index) {
        const auto requests = server.requests();
        if (index >= requests.size()) return Json();
        return Json::parse(requests[index].body);
    }

    std::string system_prompt(std::size_t index) { return sent_body(index)["messages"][0]["content"]; }

    TempHome home;
    MockHttpServer server{MockResponse{200, R"({"choices":[{"message":{"content":"好的"}}]})"}};
    ProcessState state;
    Guarded<learning::LearningSlot> learning_slot;
    EventBus events;
    Runtime runtime;
    std::unique_ptr<http::Client> http = http::make_curl_client();
    CommandSurface surface{state, events, runtime, home.env(), *http};
    std::shared_ptr<history::HistoryService> history = std::make_shared<history::HistoryService>();
};

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const Json kProfile = Json::parse(R"({
    "name": "  老王川菜馆 ", "cuisine": "川菜", "city": "成都", "district": "春熙路",
    "seats": 40, "areaSqm": 120.5, "avgCheck": 65, "platforms": ["美团", " 抖音 ", "", "美团"],
    "monthlyRevenue": 300000, "staffCount": 8, "openedYear": 2019, "notes": "\u3000午市为主\u3000"
})");

constexpr const char* kProfileSection =
    "\n\n## 🏪 我的门店\n"
    "- 店名：老王川菜馆\n- 菜系：川菜\n- 城市：成都\n- 区域/商圈：春熙路\n- 座位数：40 个\n"
    "- 面积：120.5 平方米\n- 客单价：65 元\n- 经营平台：美团、抖音\n- 月营业额：300000 元\n"
    "- 员工人数：8 人\n- 开业年份：2019\n- 补充说明：午市为主\n"
    "以上信息用户已提供，回答时直接使用，不要再问这些问题。";

// ------------------------------------------------------------ store profile

TEST_F(OwnerData, AProfileIsKeptTrimmedPerAccountAndAcrossARestart) {
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    const Json saved = call("save_store_profile", {{"profile", kProfile}});
    EXPECT_EQ(saved, Json::parse(R"({"name":"老王川菜馆","cuisine":"川菜","city":"成都","district":"春熙路",
        "seats":40,"areaSqm":120.5,"avgCheck":65,"platforms":["美团","抖音"],"monthlyRevenue":300000,
        "staffCount":8,"openedYear":2019,"notes":"午市为主"})"));

    sign_in("account-b");
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    sign_in("account-a");
    history = std::make_shared<history::HistoryService>();
    std::ostringstream ignored;
    history->open(home.data_home(), ignored, ignored);
    CommandSurface restarted{state, events, runtime, home.env(), *http};
    history::register_commands(restarted, history);
    auto again = restarted.call("get_store_profile", Json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, saved);

    // Clearing every field removes the profile.
    EXPECT_EQ(call("save_store_profile", {{"profile", Json{{"name", " "}, {"platforms", Json::array()}}}}),
              Json::object());
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
}

TEST_F(OwnerData, FaultyProfilesAreRefusedNamingTheField) {
    struct Case {
        Json profile;
        std::string error;
        ErrorCode code;
    };
    const std::vector<Case> cases{
        {Json{{"avgCheck", "65"}}, "「客单价」应为数字", ErrorCode::kInvalidArgument},
        {Json{{"seats", -3}}, "「座位数」不能是负数", ErrorCode::kInvalidArgument},
        {Json{{"staffCount", 2.5}}, "「员工人数」应为整数", ErrorCode::kInvalidArgument},
        {Json{{"cuisine", 7}}, "「菜系」应为文字", ErrorCode::kInvalidArgument},
        {Json{{"platforms", "美团"}}, "「经营平台」应为列表", ErrorCode::kInvalidArgument},
        {Json{{"notes", repeated("字", 501)}},
         "「补充说明」最多 500 个字，请删减后再保存", ErrorCode::kTooLarge},
    };
    for (const auto& c : cases) {
        const Error error = call_error("save_store_profile", {{"profile", c.profile}});
        EXPECT_EQ(error.text, c.error) << c.profile.dump();
        EXPECT_EQ(error.code, c.code) << c.profile.dump();
    }
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    // Exactly 500 characters is accepted.
    const std::string five_hundred = repeated("字", 500);
    EXPECT_EQ(call("save_store_profile", {{"profile", Json{{"notes", five_hundred}}}})["notes"], five_hundred);
}

TEST_F(OwnerData, BothChatCommandsCarryTheProfileSectionAndNothingWithoutOne) {
    // No profile: the prompt is the base prompt, byte for byte.
    call("chat_stream", question("菜单怎么定价？"));
    call("chat", question("菜单怎么定价？"));
    EXPECT_EQ(system_prompt(0), std::string(ai_engine::kBasePrompt));
    EXPECT_EQ(system_prompt(1), std::string(ai_engine::kBasePrompt));

    call("save_store_profile", {{"profile", kProfile}});
    call("chat_stream", question("菜单怎么定价？"));
    call("chat", question("菜单怎么定价？"));
    EXPECT_EQ(system_prompt(2), std::string(ai_engine::kBasePrompt) + kProfileSection);
    EXPECT_EQ(system_prompt(3), std::string(ai_engine::kBasePrompt) + kProfileSection);

    // An expert's persona comes after the profile.
    call("chat_stream", question("菜单怎么调？", {{"expert", "m2-menu"}}));
    const std::string with_expert = system_prompt(4);
    const auto profile_at = with_expert.find("## 🏪 我的门店");
    const auto persona_at = with_expert.find("## 🎭 当前专家角色");
    ASSERT_NE(profile_at, std::string::npos);
    ASSERT_NE(persona_at, std::string::npos);
    EXPECT_LT(profile_at, persona_at);

    // Another account's questions never carry it.
    sign_in("account-b");
    call("chat_stream", question("菜单怎么定价？"));
    EXPECT_EQ(system_prompt(5), std::string(ai_engine::kBasePrompt));
}

TEST_F(OwnerData, TheProfileTravelsWithTheExportedConversations) {
    call("save_store_profile", {{"profile", kProfile}});
    const std::string exported = call("export_all");
    EXPECT_EQ(Json::parse(exported)["storeProfile"]["cuisine"], "川菜");

    sign_in("account-b");
    call("import_conversations", {{"json", exported}});
    EXPECT_EQ(call("get_store_profile")["name"], "老王川菜馆");

    // A profile kept here already is the owner's latest word: an import leaves it.
    call("save_store_profile", {{"profile", Json{{"cuisine", "湘菜"}}}});
    call("import_conversations", {{"json", exported}});
    EXPECT_EQ(call("get_store_profile"), (Json{{"cuisine", "湘菜"}}));
}

}  // namespace
}  // namespace koripan
