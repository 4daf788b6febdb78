// Endpoints: base address rules, the stored settings file, key handling and
// resolution, the providers' own error messages (replayed from recorded
// answers), and the endpoint commands against a local mock provider.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iostream>

#include <chrono>
#include <functional>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ai_engine/commands.hpp"
#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/endpoints.hpp"
#include "ai_engine/provider_errors.hpp"
#include "common/guarded.hpp"
#include "common/http_client.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "learning/learning_state.hpp"
#include "support/command_harness.hpp"
#include "support/fake_keyring.hpp"
#include "support/mock_http_server.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace koripan;
using namespace koripan::ai_engine;
using koripan::testing::MockHttpServer;
using koripan::testing::MockResponse;

const std::string kKey = "sk-owner-secret-7f3a9c";

using koripan::testing::FakeKeyring;
using koripan::testing::FakeKeyringData;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// A temporary home, a fake keyring and a variable table; a second start over
// the same keyring is "the app after a restart".
struct Installation {
    Installation() : Installation(own_home) {}
    // Settings in a home that others use too (a command harness's).
    explicit Installation(koripan::testing::TempHome& shared_home) : home(shared_home) {
        std::filesystem::create_directories(folder);
    }

    std::shared_ptr<EndpointRegistry> start() {
        auto secrets = std::make_shared<SecretStore>(std::make_unique<FakeKeyring>(keyring));
        return std::make_shared<EndpointRegistry>(secrets, env());
    }

    FixedEnvironment& env() { return home.env(); }
    std::filesystem::path settings_file() const { return folder / "endpoints.json"; }

    koripan::testing::TempHome own_home;
    koripan::testing::TempHome& home;
    std::filesystem::path folder = home.home() / ".koripan";
    std::shared_ptr<FakeKeyringData> keyring = std::make_shared<FakeKeyringData>();
};

EndpointChange change_of(const std::string& json) {
    auto change = decode_endpoint_change(Json::parse(json));
    EXPECT_TRUE(change) << change.error();
    return change ? *change : EndpointChange{};
}

// ------------------------------------------------------------ base addresses

TEST(BaseUrl, IsTrimmedAndLosesTheCompletionsPath) {
    const std::vector<std::pair<std::string, std::string>> accepted{
        {"https://api.example.com/v1", "https://api.example.com/v1"},
        {"  https://api.example.com/v1/  \n", "https://api.example.com/v1"},
        {"\u00a0https://api.example.com/v1\u3000", "https://api.example.com/v1"},  // pasted from a web page
        {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1"},
        {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1"},
        {"HTTP://127.0.0.1:8080//", "HTTP://127.0.0.1:8080"},
        {"https://api.deepseek.com", "https://api.deepseek.com"},
        {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
        {"http://localhost:65535/v1?api-version=1", "http://localhost:65535/v1?api-version=1"},
    };
    for (const auto& [raw, expected] : accepted) {
        auto normalised = normalise_base_url(raw);
        ASSERT_TRUE(normalised) << raw << ": " << normalised.error();
        EXPECT_EQ(*normalised, expected) << raw;
    }
    for (const char* raw : {"", "api.example.com/v1", "ftp://example.com", "file:///etc/passwd", "https://",
                            "https:///v1", "https://exa mple.com", "https://a.com/\r\nX-Injected: 1"}) {
        auto normalised = normalise_base_url(raw);
        ASSERT_FALSE(normalised) << raw;
        EXPECT_NE(normalised.error().find("API 地址"), std::string::npos) << normalised.error();
    }
    // Loose addresses an owner can fix, each told what to fix.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"https://a.com/" + std::string(10 * 1024 * 1024, 'v'), "API 地址太长：最多 2048 个字符，请只填写服务地址"},
        {"https://user:pa55word@api.example.com/v1",
         "API 地址不能含用户名或密码（@ 之前的部分）：密码请填在 API Key 一栏，地址中删去"},
        {"http://[::1/v1", "API 地址的 IPv6 主机缺少 ]，例如 http://[::1]:8080/v1"},
        {"https://api.example.com:99999/v1", "API 地址的端口无效：应为 1 到 65535 之间的数字"},
        {"https://api.example.com:/v1", "API 地址的端口无效：应为 1 到 65535 之间的数字"},
        {"https://api.example.com:8o/v1", "API 地址的端口无效：应为 1 到 65535 之间的数字"},
        {"https://api.example.com/v1#models", "API 地址不能含 # 及其后的部分，请删去"},
        {"https://api.example.com/v1\u2028x",
         "API 地址无效：请填写完整地址，例如 https://api.example.com/v1（不能含空格）"},
        {"https://api.example\u200b.com/v1",
         "API 地址无效：请填写完整地址，例如 https://api.example.com/v1（不能含空格）"},
    };
    for (const auto& [raw, expected] : refused) {
        auto normalised = normalise_base_url(raw);
        ASSERT_FALSE(normalised) << raw.substr(0, 80);
        EXPECT_EQ(normalised.error(), expected);
        EXPECT_EQ(normalised.error().find("pa55word"), std::string::npos);
    }
}

// ------------------------------------------------------ resolution and keys

TEST(Endpoints, ModelIdsSelectBuiltInProvidersWithTodaysModels) {
    Installation installation;
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "k-deepseek"},
                                            {"DASHSCOPE_API_KEY", "k-dashscope"},
                                            {"SILICONFLOW_API_KEY", "k-silicon"},
                                            {"SILICONFLOW_BASE_URL", "http://127.0.0.1:9/v1/"}}) {
        installation.env().set(name, value);
    }
    auto endpoints = installation.start();
    struct Case {
        const char* id;
        const char* key;
        const char* url;
        const char* model;
        Json extra;
    };
    const Json no_thinking_deepseek = {{"thinking", {{"type", "disabled"}}}};
    const Json no_thinking_silicon = {{"enable_thinking", false}};
    const std::vector<Case> cases{
        {"deepseek-v3", "k-deepseek", "https://api.deepseek.com/chat/completions", "deepseek-flash",
         no_thinking_deepseek},
        {"deepseek", "k-deepseek", "https://api.deepseek.com/chat/completions", "deepseek-flash", no_thinking_deepseek},
        {"deepseek-chat", "k-deepseek", "https://api.deepseek.com/chat/completions", "deepseek-flash",
         no_thinking_deepseek},
        {"qwen3-max", "k-dashscope", "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen-max",
         Json::object()},
        {"qwen", "k-dashscope", "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen-max",
         Json::object()},
        {"silicon-qwen3", "k-silicon", "http://127.0.0.1:9/v1/chat/completions", "Qwen/Qwen3-32B", no_thinking_silicon},
        {"silicon", "k-silicon", "http://127.0.0.1:9/v1/chat/completions", "Qwen/Qwen3-32B", no_thinking_silicon},
    };
    for (const auto& c : cases) {
        auto route = endpoints->route_for_model(c.id);
        ASSERT_TRUE(route) << route.error();
        ASSERT_TRUE(route->has_value()) << c.id;
        EXPECT_EQ((*route)->key, c.key) << c.id;
        EXPECT_EQ((*route)->completions_url(), c.url) << c.id;
        EXPECT_EQ((*route)->model_sent, c.model) << c.id;
        EXPECT_EQ((*route)->extra_members, c.extra) << c.id;
    }
    for (const char* id : {"QWEN", "DeepSeek-V3", "", "auto", "custom", "custom-unknown", "deepseek-v3 "}) {
        auto route = endpoints->route_for_model(id);
        ASSERT_TRUE(route) << route.error();
        EXPECT_FALSE(route->has_value()) << id;
    }
}

TEST(Endpoints, AStoredKeyServesUntilTheVariableIsSetAndSurvivesARestart) {
    Installation installation;
    auto endpoints = installation.start();
    auto saved = endpoints->save(change_of(R"({"id":"deepseek","apiKey":"  )" + kKey + R"(\n"})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->key_source, "keyring");
    EXPECT_EQ(saved->key_hint, "3a9c");

    // The app starts again over the same keyring.
    auto restarted = installation.start();
    auto route = restarted->route_for_model("deepseek-v3");
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->key, kKey);
    EXPECT_EQ((*route)->model_sent, "deepseek-flash");
    EXPECT_EQ((*route)->completions_url(), "https://api.deepseek.com/chat/completions");

    installation.env().set("DEEPSEEK_API_KEY", "sk-from-environment");
    auto with_variable = restarted->route_for_model("deepseek");
    ASSERT_TRUE(with_variable && with_variable->has_value());
    EXPECT_EQ((*with_variable)->key, "sk-from-environment");
    auto listed = restarted->list();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->at(2).id, "deepseek");
    EXPECT_EQ(listed->at(2).key_source, "env");

    // "" deletes the stored key.
    installation.env().unset("DEEPSEEK_API_KEY");
    ASSERT_TRUE(restarted->save(change_of(R"({"id":"deepseek","apiKey":""})")));
    EXPECT_TRUE(installation.keyring->secrets.empty());
    auto without = restarted->route_for_model("deepseek-v3");
    ASSERT_TRUE(without && without->has_value());
    EXPECT_EQ((*without)->key, "");
}

// Owners copy keys, addresses and model ids from web pages, which wrap them in
// non-breaking or full-width spaces.
TEST(Endpoints, PastedNonBreakingAndFullWidthSpacesAreTrimmed) {
    Installation installation;
    auto endpoints = installation.start();
    auto saved = endpoints->save(
        change_of(R"({"name":"\u3000我的中转\u00a0","baseUrl":"\u00a0https://relay.example.com/v1\u3000",)"
                  R"("model":"\u3000gpt-4o\u00a0","apiKey":"\u00a0)" +
                  kKey + R"(\u3000\u202f"})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->name, "我的中转");
    EXPECT_EQ(saved->base_url, "https://relay.example.com/v1");
    EXPECT_EQ(saved->model, "gpt-4o");
    EXPECT_EQ(saved->key_hint, "3a9c");
    auto route = endpoints->route_for_model(saved->id);
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->key, kKey);
    EXPECT_EQ((*route)->model_sent, "gpt-4o");

    // Inside a key such a space is still refused: it would reach the header.
    EXPECT_FALSE(endpoints->save(change_of(R"({"id":")" + saved->id + R"(","apiKey":"sk-a\u3000b"})")));
    // The hint is the last four characters, not bytes.
    auto wide = endpoints->save(change_of(R"({"id":")" + saved->id + R"(","apiKey":"sk-密钥尾巴四字"})"));
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(wide->key_hint, "尾巴四字");
}

TEST(Endpoints, ModelAndAddressSettingsOfABuiltInProvider) {
    Installation installation;
    auto endpoints = installation.start();
    ASSERT_TRUE(endpoints->save(change_of(
        R"({"id":"deepseek","baseUrl":"https://proxy.example.com/v1/chat/completions","model":"deepseek-v4-pro"})")));
    auto route = endpoints->route_for_model("deepseek-v3");
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->completions_url(), "https://proxy.example.com/v1/chat/completions");
    EXPECT_EQ((*route)->model_sent, "deepseek-v4-pro");
    EXPECT_EQ((*route)->extra_members, Json::object());  // only the default model gets the switch

    // The variables win over the stored settings; the default id gets its switch back.
    // The former id of the default model is still the default model.
    installation.env().set("DEEPSEEK_MODEL", "deepseek-v4-flash");
    installation.env().set("DEEPSEEK_BASE_URL", "http://127.0.0.1:1/");
    route = endpoints->route_for_model("deepseek-v3");
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->completions_url(), "http://127.0.0.1:1/chat/completions");
    EXPECT_EQ((*route)->extra_members, (Json{{"thinking", {{"type", "disabled"}}}}));

    // Empty settings return to the defaults; names and deletion are refused.
    installation.env().unset("DEEPSEEK_MODEL");
    installation.env().unset("DEEPSEEK_BASE_URL");
    ASSERT_TRUE(endpoints->save(change_of(R"({"id":"deepseek","baseUrl":"","model":""})")));
    route = endpoints->route_for_model("deepseek-v3");
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->completions_url(), "https://api.deepseek.com/chat/completions");
    EXPECT_EQ((*route)->model_sent, "deepseek-flash");
    EXPECT_FALSE(endpoints->save(change_of(R"({"id":"deepseek","name":"x"})")));
    EXPECT_FALSE(endpoints->remove("deepseek"));
}

TEST(Endpoints, CustomEndpointsAreStoredWithoutKeysOwnerOnly) {
    Installation installation;
    auto endpoints = installation.start();
    auto saved = endpoints->save(
        change_of(R"({"name":"我的中转","baseUrl":"https://relay.example.com/v1/","model":"gpt-4o","apiKey":")" + kKey +
                  R"("})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->id.starts_with("custom-")) << saved->id;
    EXPECT_FALSE(saved->builtin);
    EXPECT_EQ(saved->base_url, "https://relay.example.com/v1");

    auto route = endpoints->route_for_model(saved->id);
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->completions_url(), "https://relay.example.com/v1/chat/completions");
    EXPECT_EQ((*route)->model_sent, "gpt-4o");
    EXPECT_EQ((*route)->key, kKey);

    const std::string file = read_text(installation.settings_file());
    EXPECT_EQ(file.find(kKey), std::string::npos);
    EXPECT_NE(file.find("\n  \"endpoints\": ["), std::string::npos) << file;  // indented
    struct stat info {};
    ASSERT_EQ(::stat(installation.settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto listed = endpoints->list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 4u);
    for (const auto& listing : *listed) EXPECT_EQ(to_json(listing).dump().find(kKey), std::string::npos);
    EXPECT_EQ(to_json(listed->back()).dump(),
              R"({"id":")" + saved->id +
                  R"(","name":"我的中转","baseUrl":"https://relay.example.com/v1","model":"gpt-4o","builtin":false,)"
                  R"("supportsTools":false,"vision":false,"keySource":"keyring","keyHint":"3a9c"})");

    ASSERT_TRUE(endpoints->remove(saved->id));
    EXPECT_TRUE(installation.keyring->secrets.empty());
    EXPECT_EQ(endpoints->list()->size(), 3u);
}

TEST(Endpoints, ImagesAreKnownForBuiltInModelsAndTheOwnersSwitchForCustomOnes) {
    struct Case {
        const char* endpoint;
        const char* model;
        bool sees;
    };
    const std::vector<Case> cases{
        {"deepseek", "deepseek-flash", true},      {"deepseek", "deepseek-v4-flash", true},
        {"deepseek", "deepseek-v4-pro", false},    {"dashscope", "qwen-max", false},
        {"dashscope", "qwen3-max", false},         {"dashscope", "qwen3-vl-plus", true},
        {"dashscope", "qwen3.6-plus", true},       {"dashscope", "qwen3.7-plus-2026-11-01", true},
        {"siliconflow", "Qwen/Qwen3-32B", false},  {"siliconflow", "Qwen/Qwen3-VL-32B-Instruct", true},
        {"siliconflow", "zai-org/GLM-4.5V", true}, {"siliconflow", "zai-org/GLM-4.6", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model_sees_images(*builtin_endpoint(c.endpoint), c.model), c.sees) << c.endpoint << " " << c.model;
    }

    Installation installation;
    auto endpoints = installation.start();
    EXPECT_TRUE(endpoints->route_for_model("deepseek-v3").value()->vision);  // today's default reads images
    EXPECT_FALSE(endpoints->route_for_model("silicon-qwen3").value()->vision);
    auto saved = endpoints->save(change_of(R"({"name":"中转","baseUrl":"https://relay.example.com/v1","model":"m"})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->vision);  // off until the owner turns it on
    ASSERT_TRUE(endpoints->save(change_of(R"({"id":")" + saved->id + R"(","vision":true})")));
    auto restarted = installation.start();
    EXPECT_TRUE(restarted->route_for_model(saved->id).value()->vision);
    EXPECT_EQ(to_json(restarted->list().value().back())["vision"], true);
    EXPECT_FALSE(decode_endpoint_change(Json::parse(R"({"vision":"yes"})")));
}

TEST(Endpoints, ToolCallsAreOnForBuiltInsAndTheOwnersChoiceForCustomOnes) {
    Installation installation;
    auto endpoints = installation.start();
    for (const char* model : {"deepseek-v3", "qwen3-max", "silicon-qwen3"}) {
        EXPECT_TRUE(endpoints->route_for_model(model).value()->supports_tools) << model;
    }
    auto saved = endpoints->save(change_of(R"({"name":"中转","baseUrl":"https://relay.example.com/v1","model":"m"})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->supports_tools);
    EXPECT_FALSE(endpoints->route_for_model(saved->id).value()->supports_tools);

    auto switched = endpoints->save(change_of(R"({"id":")" + saved->id + R"(","supportsTools":true})"));
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_TRUE(switched->supports_tools);
    EXPECT_EQ(switched->model, "m");  // the rest is kept
    // A later change that does not name the switch keeps it; so does a restart.
    ASSERT_TRUE(endpoints->save(change_of(R"({"id":")" + saved->id + R"(","model":"m2"})")));
    auto restarted = installation.start();
    EXPECT_TRUE(restarted->route_for_model(saved->id).value()->supports_tools);
    auto listed = restarted->list().value();
    EXPECT_EQ(to_json(listed.back())["supportsTools"], true);
    EXPECT_EQ(to_json(listed.front())["supportsTools"], true);

    EXPECT_FALSE(endpoints->save(change_of(R"({"id":"deepseek","supportsTools":false})")));
    EXPECT_TRUE(endpoints->route_for_model("deepseek").value()->supports_tools);
    EXPECT_FALSE(decode_endpoint_change(Json::parse(R"({"supportsTools":"yes"})")));

    // A file from before the switch existed: off.
    {
        std::ofstream old(installation.settings_file(), std::ios::binary | std::ios::trunc);
        old << R"({"version":1,"endpoints":[{"id":"custom-old","name":"旧","baseUrl":"https://a.com","model":"m"}]})";
    }
    EXPECT_FALSE(endpoints->route_for_model("custom-old").value()->supports_tools);
}

TEST(Endpoints, RefusesIncompleteOrUnsafeInput) {
    Installation installation;
    auto endpoints = installation.start();
    const std::vector<std::string> refused{
        R"({"name":"x","model":"m"})",                                                    // no address
        R"({"name":"","baseUrl":"https://a.com","model":"m"})",                           // empty name
        R"({"name":"x","baseUrl":"https://a.com","model":""})",                           // empty model
        R"({"name":"x","baseUrl":"a.com","model":"m"})",                                  // no scheme
        R"({"name":"x","baseUrl":"https://a.com","model":"m","apiKey":"sk-a\r\nX: y"})",  // header injection
    };
    for (const auto& json : refused) {
        auto saved = endpoints->save(change_of(json));
        EXPECT_FALSE(saved) << json;
        if (!saved) {
            EXPECT_EQ(saved.error().find("sk-a"), std::string::npos) << saved.error();
            EXPECT_EQ(saved.error_code(), ErrorCode::kInvalidArgument) << json;
        }
    }
    auto unknown = endpoints->save(change_of(R"({"id":"custom-nothere","model":"m"})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error_code(), ErrorCode::kNotFound);
    EXPECT_FALSE(decode_endpoint_change(Json::parse(R"({"apiKey":12345})")));
    EXPECT_TRUE(installation.keyring->secrets.empty());
}

std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("endpoints.json.damaged-")) found.push_back(entry.path());
    }
    return found;
}

TEST(Endpoints, ADamagedSettingsFileIsSetAsideUntouchedAndTheOwnerToldOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    };
    const std::string damaged = "{\"endpoints\": [ {\"id\": \"custom-a\", ";
    const std::vector<Case> cases{
        {"cut short", [&](const std::filesystem::path& file) { std::ofstream(file) << damaged; },
         "内容不是有效的模型配置"},
        // Opening a FIFO with no writer must not wait.
        {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "不是普通文件"},
        {"over 1 MB",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << R"({"endpoints":[],"pad":")" << std::string(1024 * 1024, 'x') << "\"}";
         },
         "文件超过 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation installation;
        installation.env().set("DEEPSEEK_API_KEY", kKey);
        installation.env().set_now(std::chrono::system_clock::from_time_t(1797500000));
        c.make(installation.settings_file());
        auto endpoints = installation.start();

        auto listed = endpoints->list();
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->size(), 3u);
        ASSERT_TRUE(endpoints->route_for_model("deepseek-v3"));
        EXPECT_EQ(endpoints->route_for_model("deepseek-v3")->value().key, kKey);

        const auto aside = set_aside_files(installation.folder);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename(), "endpoints.json.damaged-20261217-093320");
        if (std::string(c.what) == "cut short") EXPECT_EQ(read_text(aside[0]), damaged);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(installation.settings_file())));

        const auto notice = endpoints->take_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(*notice, "模型配置文件已损坏（" + c.reason + "），已原样另存为 " + aside[0].string() +
                               "；现使用内置模型，自定义模型需要在 设置 → 模型 中重新添加");
        EXPECT_EQ(endpoints->take_notice(), std::nullopt);

        // A new model is stored in a fresh file.
        ASSERT_TRUE(endpoints->save(change_of(R"({"name":"x","baseUrl":"https://a.com","model":"m"})")));
        EXPECT_EQ(set_aside_files(installation.folder).size(), 1u);
    }
}

TEST(Endpoints, MembersOfANewerVersionSurviveARewriteAndCrashLeftoversGo) {
    Installation installation;
    std::ofstream(installation.settings_file()) << R"({"version":2,"defaults":{"x":1},"endpoints":[)"
                                                << R"({"id":"custom-a","name":"A","baseUrl":"https://a.com",)"
                                                << R"("model":"m","supportsTools":false,"vision":true}]})";
    const auto leftover = installation.folder / ".endpoints.json.tmp12345";
    std::ofstream(leftover) << "{";
    auto endpoints = installation.start();
    ASSERT_TRUE(endpoints->save(change_of(R"({"id":"custom-a","model":"m2"})")));
    const auto rewritten = Json::parse(read_text(installation.settings_file()));
    EXPECT_EQ(rewritten["version"], 2);
    EXPECT_EQ(rewritten["defaults"], Json::parse(R"({"x":1})"));
    EXPECT_EQ(rewritten["endpoints"][0]["model"], "m2");
    EXPECT_EQ(rewritten["endpoints"][0]["vision"], true);
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST(Endpoints, WithoutAKeyringKeysLastForThisRunOnly) {
    Installation installation;
    installation.keyring->available = false;
    auto endpoints = installation.start();
    auto saved = endpoints->save(change_of(R"({"id":"siliconflow","apiKey":")" + kKey + R"("})"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->key_source, "memory");
    auto route = endpoints->route_for_model("silicon-qwen3");
    ASSERT_TRUE(route && route->has_value());
    EXPECT_EQ((*route)->key, kKey);
    EXPECT_EQ(installation.start()->route_for_model("silicon-qwen3")->value().key, "");
}

TEST(Endpoints, TheOldDialogsKeyMovesToTheNewEndpoint) {
    Installation installation;
    installation.keyring->secrets["custom_1700000000_ab12c"] = kKey;
    auto endpoints = installation.start();
    auto moved = endpoints->save(change_of(
        R"({"name":"旧模型","baseUrl":"https://a.com/v1","model":"m","legacyKeyId":"custom_1700000000_ab12c"})"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->key_source, "keyring");
    EXPECT_EQ(installation.keyring->secrets.count("custom_1700000000_ab12c"), 0u);
    EXPECT_EQ(endpoints->route_for_model(moved->id)->value().key, kKey);

    // Its key is gone: the model is kept, without a key.
    auto without = endpoints->save(
        change_of(R"({"name":"另一个","baseUrl":"https://a.com/v1","model":"m","legacyKeyId":"custom_gone"})"));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->key_source, "none");
}

TEST(Endpoints, TheOldDialogsKeyIdCannotReachAnEndpointsKey) {
    Installation installation;
    installation.keyring->secrets["endpoint:deepseek"] = kKey;
    auto endpoints = installation.start();
    auto moved = endpoints->save(
        change_of(R"({"name":"偷","baseUrl":"https://a.com/v1","model":"m","legacyKeyId":"endpoint:deepseek"})"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->key_source, "none");
    EXPECT_EQ(installation.keyring->secrets["endpoint:deepseek"], kKey);
}

TEST(Endpoints, AKeyThatWouldAddAHeaderIsNeverSent) {
    Installation installation;
    // Stored by an older version that did not check keys.
    installation.keyring->secrets["endpoint:siliconflow"] = "sk-old\r\nX-Injected: 1";
    installation.env().set("DASHSCOPE_API_KEY", "sk-env\u200b");
    auto endpoints = installation.start();
    auto stored = endpoints->route_for_model("silicon-qwen3");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "硅基流动 的 API Key 含有空格、换行或看不见的字符，请在设置中重新填写");
    auto from_variable = endpoints->route_for_model("qwen3-max");
    ASSERT_FALSE(from_variable);
    EXPECT_EQ(from_variable.error(), "环境变量 DASHSCOPE_API_KEY 含有空格、换行或看不见的字符，请改正后重新启动膳策");
}

// ------------------------------------------------------ providers' messages

TEST(ProviderMessages, RecordedErrorAnswersKeepTheProvidersWords) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        std::string expected;
        ErrorCode code;
    };
    const std::vector<Case> cases{
        {"DeepSeek balance", 402,
         R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})",
         "API error 402 Payment Required — Insufficient Balance", ErrorCode::kProviderQuota},
        {"DeepSeek wrong key", 401,
         R"({"error":{"message":"Authentication Fails, Your api key: ****9c3a is invalid","type":"authentication_error","param":null,"code":"invalid_request_error"}})",
         "API error 401 Unauthorized — Authentication Fails, Your api key: ****9c3a is invalid",
         ErrorCode::kProviderAuth},
        {"DeepSeek retired model", 400,
         R"({"error":{"message":"The supported API model names are deepseek-v4-pro or deepseek-v4-flash, but you passed deepseek-chat","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})",
         "API error 400 Bad Request — The supported API model names are deepseek-v4-pro or deepseek-v4-flash, but "
         "you passed deepseek-chat",
         ErrorCode::kProviderModelGone},
        {"DashScope arrears", 400,
         R"({"error":{"code":"Arrearage","param":null,"message":"Access denied, please make sure your account is in good standing.","type":"Arrearage"},"id":"chatcmpl-f9fdb027-830c-9e05-8366-ce479a878825","request_id":"f9fdb027-830c-9e05-8366-ce479a878825"})",
         "API error 400 Bad Request — Access denied, please make sure your account is in good standing.",
         ErrorCode::kProviderQuota},
        {"DashScope wrong key", 401,
         R"({"error":{"message":"Incorrect API key provided. For details, see: https://help.aliyun.com/zh/model-studio/error-code#apikey-error","type":"invalid_request_error","param":null,"code":"invalid_api_key"},"request_id":"df074838-8a33-994b-b5d7-9792540d48d6"})",
         "API error 401 Unauthorized — Incorrect API key provided. For details, see: "
         "https://help.aliyun.com/zh/model-studio/error-code#apikey-error",
         ErrorCode::kProviderAuth},
        {"DashScope content refused", 400,
         R"({"error":{"code":"data_inspection_failed","param":null,"message":"Input data may contain inappropriate content.","type":"data_inspection_failed"},"id":"chatcmpl-deab386b-2562-9a7b-b8fa-0ba9385a5c28","request_id":"deab386b-2562-9a7b-b8fa-0ba9385a5c28"})",
         "API error 400 Bad Request — Input data may contain inappropriate content.",
         ErrorCode::kProviderRefusedContent},
        {"SiliconFlow balance", 403,
         R"({"code":30001,"message":"Sorry, your account balance is insufficient","data":null})",
         "API error 403 Forbidden — Sorry, your account balance is insufficient", ErrorCode::kProviderQuota},
        {"SiliconFlow context too long", 400,
         R"({"code":20015,"message":"length of prompt_tokens (68957) must be less than max_seq_len (65536).","data":null})",
         "API error 400 Bad Request — length of prompt_tokens (68957) must be less than max_seq_len (65536).",
         ErrorCode::kProviderTooLong},
        {"SiliconFlow model gone", 400,
         R"({"code":20012,"message":"Model does not exist. Please check it carefully.","data":null})",
         "API error 400 Bad Request — Model does not exist. Please check it carefully.", ErrorCode::kProviderModelGone},
        {"SiliconFlow wrong key (a bare JSON string)", 401, R"("Invalid token")",
         "API error 401 Unauthorized — Invalid token", ErrorCode::kProviderAuth},
        {"plain text", 503, "upstream connect error or disconnect/reset before headers\n",
         "API error 503 Service Unavailable — upstream connect error or disconnect/reset before headers",
         ErrorCode::kProviderBusy},
        {"`error` as a string", 429, R"({"error":"rate limited"})", "API error 429 Too Many Requests — rate limited",
         ErrorCode::kProviderBusy},
        {"an HTML page says nothing", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>",
         "API error 502 Bad Gateway", ErrorCode::kProviderBusy},
        {"empty body", 500, "", "API error 500 Internal Server Error", ErrorCode::kProviderBusy},
        {"a JSON object without a message", 500, R"({"status":"fail"})", "API error 500 Internal Server Error",
         ErrorCode::kProviderBusy},
    };
    for (const auto& c : cases) {
        const std::string message = provider_message(c.body, kKey);
        const CompletionFailure failure{
            CompletionFailure::Stage::Status, c.status, {}, message, provider_status_code(c.status, message)};
        const Error streamed = stream_error(failure);
        EXPECT_EQ(streamed.text, c.expected) << c.what;
        EXPECT_EQ(streamed.code, c.code) << c.what << ": " << error_code_name(streamed.code);
        const Error asked = chat_error(failure);
        EXPECT_EQ(asked.text.rfind("err(", 0), 0u) << c.what;
        EXPECT_EQ(asked.code, c.code) << c.what;
    }
}

TEST(ProviderMessages, NeverCarryTheKeyAndStayShort) {
    // A relay that echoes the key it was sent.
    const std::string echoed = R"({"error":{"message":"invalid key )" + kKey + R"( for this route"}})";
    EXPECT_EQ(provider_message(echoed, kKey), "invalid key *** for this route");
    // One that echoes the start of a refused key, as a status error.
    const std::string custom_key = "ck_live_0123456789abcdef";
    EXPECT_EQ(provider_message(R"({"error":{"message":"Incorrect API key provided: ck_liv**************cdef."}})",
                               custom_key),
              "Incorrect API key provided: ***.");

    // 300 characters, cut between characters, never inside one.
    std::string long_message;
    for (int i = 0; i < 400; ++i) long_message += "余";
    const std::string cut = provider_message(R"({"message":")" + long_message + R"("})", kKey);
    EXPECT_EQ(cut.size(), 300u * 3);
    EXPECT_EQ(cut, long_message.substr(0, 900));

    // Only the first 64 KB are looked at.
    const std::string huge = R"({"message":"x")" + std::string(kMaxErrorBodyBytes, ' ') + "}";
    EXPECT_EQ(provider_message(huge, kKey), "");
}

// The connection test's advice follows the failure's kind; each text stays as
// the settings page has always shown it.
TEST(ProviderMessages, ConnectionTestAdviceByKind) {
    struct Case {
        long status;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases{
        {401, "Invalid token",
         "API Key 无效：请检查是否复制完整、是否属于这个服务（和地区）（HTTP 401） — Invalid token"},
        {403, "", "没有权限：这个 Key 不能使用该模型，或账户需要实名认证（HTTP 403）"},
        {403, "Sorry, your account balance is insufficient",
         "账户余额不足或已欠费：请到服务商控制台充值后再试（HTTP 403） — Sorry, your account balance is insufficient"},
        {404, "", "找不到模型或地址：请检查 API 地址和模型名称（HTTP 404）"},
        {400, "Model does not exist.",
         "找不到模型或地址：请检查 API 地址和模型名称（HTTP 400） — Model does not exist."},
        {429, "", "请求太频繁或额度已用完：请稍后再试（HTTP 429）"},
        {503, "", "服务暂时不可用：请稍后再试（HTTP 503）"},
        {400, "bad parameter", "连接失败（HTTP 400） — bad parameter"},
    };
    for (const auto& c : cases) {
        const CompletionFailure failure{
            CompletionFailure::Stage::Status, c.status, {}, c.message, provider_status_code(c.status, c.message)};
        EXPECT_EQ(connection_failure_message(failure), c.expected);
    }
    using Kind = http::Failure::Kind;
    const auto sent = [](Kind kind, std::string description) {
        const http::Failure failure{kind, description};
        return CompletionFailure{CompletionFailure::Stage::Send, 0, description, {}, transfer_failure_code(failure)};
    };
    EXPECT_EQ(connection_failure_message(sent(Kind::Connect, "Connection timed out after 10001 milliseconds")),
              "连接超时：服务没有及时应答，请检查网络或稍后再试");
    // The owner reads Chinese: the client's English words become the cause they describe.
    EXPECT_EQ(connection_failure_message(sent(Kind::Connect, "Could not resolve host: x")),
              "连不上这个地址：找不到这个域名，请检查 API 地址是否拼写正确、网络是否已连接");
    EXPECT_EQ(transfer_failure_code(http::Failure{Kind::Timeout, "Operation timed out"}), ErrorCode::kProviderTimeout);
    EXPECT_EQ(transfer_failure_code(http::Failure{Kind::Aborted, "the request was stopped"}), ErrorCode::kCancelled);
}

TEST(CompletionClient, AnEmptyAnswerCutByTheLengthLimitIsAnError) {
    const auto cut =
        truncated_answer_error(Json::parse(R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text.rfind("回答被截断，", 0), 0u);
    EXPECT_FALSE(truncated_answer_error(
        Json::parse(R"({"choices":[{"message":{"content":"部分回答"},"finish_reason":"length"}]})")));
    EXPECT_FALSE(
        truncated_answer_error(Json::parse(R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})")));
}

// ------------------------------------------------ commands against a mock

class EndpointCommands : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    EndpointCommands() {
        ai_engine::register_commands(surface, learning_slot, installation.start());
        auto locked = state.app_state.lock();
        (*locked)->is_authenticated = true;
    }

    Json question(const std::string& model) {
        return Json{
            {"request", {{"messages", Json::array({Json{{"role", "user"}, {"content", "你好"}}})}, {"model", model}}}};
    }

    Installation installation{home};
    MockHttpServer server{MockResponse{200, R"({"choices":[{"message":{"content":"自定义模型的回答"}}],
        "usage":{"total_tokens":12}})"}};
    Guarded<learning::LearningSlot> learning_slot;
};

TEST_F(EndpointCommands, ACustomEndpointAnswersWithItsOwnModelAndKey) {
    std::vector<Json> finished;
    events.subscribe([&finished](const std::string&, const Json& payload) {
        if (payload.value("event_type", "") == "done") finished.push_back(payload);
    });
    auto saved = surface.call("save_endpoint", Json{{"request",
                                                     {{"name", "本地中转"},
                                                      {"baseUrl", server.base_url() + "/v1/"},
                                                      {"model", "my-model"},
                                                      {"apiKey", kKey}}}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->dump().find(kKey), std::string::npos);
    const std::string id = (*saved)["id"];

    auto answer = surface.call("chat_stream", question(id));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json("自定义模型的回答"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(Json::parse(requests[0].body)["model"], "my-model");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["tokens_used"], 12);  // shown small under the answer

    auto tested = surface.call("test_endpoint", Json{{"id", id}});
    ASSERT_TRUE(tested) << tested.error();
    EXPECT_EQ((*tested)["ok"], true);
    EXPECT_EQ((*tested)["status"], 200);
    EXPECT_EQ((*tested)["url"], server.base_url() + "/v1/chat/completions");
    EXPECT_EQ(Json::parse(server.requests().back().body)["max_tokens"], 1);

    auto listed = surface.call("list_endpoints", Json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump().find(kKey), std::string::npos);
    ASSERT_TRUE(surface.call("delete_endpoint", Json{{"id", id}}));
    EXPECT_EQ(surface.call("list_endpoints", Json::object())->size(), 3u);
}

TEST_F(EndpointCommands, ProviderFailuresNameTheProvidersMessageWithoutTheKey) {
    installation.env().set("DEEPSEEK_BASE_URL", server.base_url());
    ASSERT_TRUE(surface.call("save_endpoint", Json{{"request", {{"id", "deepseek"}, {"apiKey", kKey}}}}));
    server.set_response(MockResponse{
        402, R"({"error":{"message":"Insufficient Balance for key )" + kKey + R"(","type":"unknown_error"}})"});

    auto streamed = surface.call("chat_stream", question("deepseek-v3"));
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "API error 402 Payment Required — Insufficient Balance for key ***");
    EXPECT_EQ(streamed.error_code(), ErrorCode::kProviderQuota);
    auto chatted = surface.call("chat", question("deepseek-v3"));
    ASSERT_FALSE(chatted);
    EXPECT_EQ(chatted.error(), "err(402 Payment Required) — Insufficient Balance for key ***");
    EXPECT_EQ(chatted.error_code(), ErrorCode::kProviderQuota);

    auto tested = surface.call("test_endpoint", Json{{"id", "deepseek"}});
    ASSERT_TRUE(tested);
    EXPECT_EQ((*tested)["ok"], false);
    EXPECT_EQ((*tested)["status"], 402);
    EXPECT_EQ((*tested)["message"],
              "账户余额不足或已欠费：请到服务商控制台充值后再试（HTTP 402） — Insufficient Balance for key ***");

    // The request itself went out as DeepSeek expects it today.
    const Json body = Json::parse(server.requests().front().body);
    EXPECT_EQ(body["model"], "deepseek-flash");
    EXPECT_EQ(body["thinking"], (Json{{"type", "disabled"}}));
    EXPECT_EQ(server.requests().front().header("authorization"), "Bearer " + kKey);

    server.set_response(MockResponse{200, R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})"});
    auto cut = surface.call("chat_stream", question("deepseek-v3"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().rfind("回答被截断，", 0), 0u) << cut.error();
    EXPECT_EQ(cut.error_code(), ErrorCode::kProviderTooLong);
}

TEST_F(EndpointCommands, ATestedKeyReplacesTheStoredOneOnlyWhenSaved) {
    installation.env().set("DEEPSEEK_BASE_URL", server.base_url());
    ASSERT_TRUE(surface.call("save_endpoint", Json{{"request", {{"id", "deepseek"}, {"apiKey", kKey}}}}));
    const auto key_hint = [this] {
        auto listed = surface.call("list_endpoints", Json::object());
        for (const Json& endpoint : *listed) {
            if (endpoint["id"] == "deepseek" && endpoint["keyHint"].is_string())
                return endpoint["keyHint"].get<std::string>();
        }
        return std::string();
    };
    const std::string stored_hint = key_hint();
    ASSERT_FALSE(stored_hint.empty());

    server.set_response(MockResponse{401, R"({"error":{"message":"Authentication Fails"}})"});
    auto wrong = surface.call("test_endpoint", Json{{"id", "deepseek"}, {"request", {{"apiKey", "sk-mistyped-0000"}}}});
    ASSERT_TRUE(wrong) << wrong.error();
    EXPECT_EQ((*wrong)["ok"], false);
    EXPECT_EQ((*wrong)["status"], 401);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-mistyped-0000");
    EXPECT_EQ(key_hint(), stored_hint);

    // Nor does a key that works: the page saves it once the test succeeded.
    server.set_response(MockResponse{200, R"({"choices":[{"message":{"content":"好"}}]})"});
    auto right = surface.call("test_endpoint", Json{{"id", "deepseek"}, {"request", {{"apiKey", "sk-new-key-1111"}}}});
    ASSERT_TRUE(right);
    EXPECT_EQ((*right)["ok"], true);
    EXPECT_EQ(key_hint(), stored_hint);
    ASSERT_TRUE(surface.call("chat_stream", question("deepseek-v3")));
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer " + kKey);

    auto bad_address = surface.call("test_endpoint", Json{{"id", "deepseek"}, {"request", {{"baseUrl", "ftp://x"}}}});
    ASSERT_FALSE(bad_address);
}

TEST_F(EndpointCommands, ConnectionTestsSayWhatToFix) {
    auto no_key = surface.call("test_endpoint", Json{{"id", "dashscope"}});
    ASSERT_TRUE(no_key);
    EXPECT_EQ((*no_key)["ok"], false);
    EXPECT_EQ((*no_key)["message"], "还没有 API Key：请先填写并保存，再测试连接");

    ASSERT_TRUE(
        surface.call("save_endpoint",
                     Json{{"request", {{"id", "dashscope"}, {"apiKey", kKey}, {"baseUrl", "http://127.0.0.1:1/v1"}}}}));
    auto unreachable = surface.call("test_endpoint", Json{{"id", "dashscope"}});
    ASSERT_TRUE(unreachable);
    EXPECT_EQ((*unreachable)["status"], 0);
    EXPECT_EQ((*unreachable)["message"].get<std::string>().rfind("连不上这个地址", 0), 0u) << unreachable->dump();
    // In the owner's words, without the HTTP client's English.
    EXPECT_EQ((*unreachable)["message"].get<std::string>().find("onnect"), std::string::npos) << unreachable->dump();

    ASSERT_TRUE(
        surface.call("save_endpoint", Json{{"request", {{"id", "dashscope"}, {"baseUrl", server.base_url()}}}}));
    server.set_response(MockResponse{200, "<html>请登录</html>", "text/html"});
    auto login_page = surface.call("test_endpoint", Json{{"id", "dashscope"}});
    ASSERT_TRUE(login_page);
    EXPECT_EQ((*login_page)["ok"], false);
    EXPECT_EQ((*login_page)["message"].get<std::string>().rfind("地址有应答，但不是模型接口的回答", 0), 0u);
}

// A recorded DeepSeek answer to GET /models (the documented shape, today's ids)
// and its answer to a refused key.
constexpr const char* kDeepSeekModels =
    R"({"object":"list","data":[{"id":"deepseek-v4-pro","object":"model","owned_by":"deepseek"},)"
    R"({"id":"deepseek-flash","object":"model","owned_by":"deepseek"}]})";

TEST_F(EndpointCommands, ModelListsComeFromTheProviderOncePerRunWithClearErrors) {
    installation.env().set("DEEPSEEK_BASE_URL", server.base_url() + "/deepseek");
    installation.env().set("SILICONFLOW_BASE_URL", server.base_url() + "/silicon/v1");
    for (const char* id : {"deepseek", "siliconflow"}) {
        ASSERT_TRUE(surface.call("save_endpoint", Json{{"request", {{"id", id}, {"apiKey", kKey}}}}));
    }
    server.set_responder([](const koripan::testing::RecordedRequest& request) {
        if (request.method == "GET" && request.target == "/deepseek/models") return MockResponse{200, kDeepSeekModels};
        if (request.target == "/silicon/v1/models") {
            return MockResponse{401, R"({"error":{"message":"Authentication Fails, Your api key: )" + kKey +
                                         R"( is invalid","type":"authentication_error"}})"};
        }
        return MockResponse{404, R"({"error":{"message":"Not Found"}})"};
    });

    const Json expected = Json::parse(R"([{"id":"deepseek-flash"},{"id":"deepseek-v4-pro"}])");
    for (int i = 0; i < 2; ++i) {
        auto listed = surface.call("list_models", Json{{"id", "deepseek"}});
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, expected);
    }
    ASSERT_EQ(server.request_count(), 1u) << "asked once for the run";
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(server.requests()[0].body, "");

    auto refused = surface.call("list_models", Json{{"id", "siliconflow"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "读取模型列表失败：API Key 无效：请检查是否复制完整、是否属于这个服务（和地区）（HTTP 401） — "
              "Authentication Fails, Your api key: *** is invalid");
    EXPECT_EQ(refused.error_code(), ErrorCode::kProviderAuth);
    // A failure is not kept: the next call asks again.
    EXPECT_FALSE(surface.call("list_models", Json{{"id", "siliconflow"}}));
    EXPECT_EQ(server.request_count(), 3u);

    auto no_key = surface.call("list_models", Json{{"id", "dashscope"}});
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), "还没有 API Key：请先填写并保存，再读取模型列表");

    // A relay without a list, and an address that answers with a web page.
    ASSERT_TRUE(surface.call(
        "save_endpoint",
        Json{{"request", {{"id", "dashscope"}, {"apiKey", kKey}, {"baseUrl", server.base_url() + "/relay"}}}}));
    auto no_list = surface.call("list_models", Json{{"id", "dashscope"}});
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error(), "读取模型列表失败：这个服务不提供模型列表（HTTP 404），请直接填写模型名称");
    server.set_response(MockResponse{200, "<html>请登录</html>", "text/html"});
    ASSERT_TRUE(
        surface.call("save_endpoint", Json{{"request", {{"id", "dashscope"}, {"baseUrl", server.base_url()}}}}));
    auto page = surface.call("list_models", Json{{"id", "dashscope"}});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "读取模型列表失败：地址有应答，但不是模型列表：请检查 API 地址，通常以 /v1 结尾");
    EXPECT_EQ(page.error_code(), ErrorCode::kProviderBadAnswer);
    for (const auto& request : server.requests()) EXPECT_EQ(request.method, "GET");
}

}  // namespace
