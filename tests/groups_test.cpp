// The work-group commands against a local mock of each robot: saving (the
// address and secret only in the keyring), the move of the page's old
// addresses, sending parts in order and in pace, both signatures checked by
// the mock, each platform's refusals in Chinese, and no secret in any answer,
// event or console line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "integrations/group_commands.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/fake_keyring.hpp"
#include "support/mock_http_server.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;

// Each test drives the group commands through a CommandSurface that the fixture builds over a
// TempHome and a FakeKeyring, and that data outlives any one service. Outgoing messages go over a
// real curl client to MockHttpServer instances on this machine, which record each request and
// answer with fixed or computed JSON. The fixture appends every command result, refusal and
// published event to one string, so a test can search all of it for a secret. The service's waits
// are replaced by a function that only records the requested pause. Calling start() again builds a
// new surface and service over the same home and keyring, as after a restart.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1765958400)};
// The key appears only in addresses sent to save_group. The tests search stored files, answers,
// events and captured console text for it. Its last four characters are what the address hint ends
// with, as in "qyapi.weixin.qq.com …a3f9".
const std::string kWecomKey = "693a91f6-7b2c-4bc4-97a0-0ec2f1a5a3f9";
const std::string kFeishuSecret = "SECfeishu-test-secret";
const std::string kDingtalkSecret = "SECdingtalk0123456789abcdef";
// Answers as the services give them.
constexpr const char* kWecomOk = R"({"errcode":0,"errmsg":"ok"})";
constexpr const char* kFeishuOk = R"({"StatusCode":0,"StatusMessage":"success","code":0,"data":{},"msg":"success"})";
constexpr const char* kDingtalkOk = R"({"errcode":0,"errmsg":"ok"})";

// Reads the file as raw bytes, so the checks below search exactly what was written to disk rather
// than a parsed view of it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Builds a markdown table whose row i takes 23 bytes plus twice the digit count of i. For example,
// row 1000 is 31 bytes, so 2700 rows come to about 81 KB and 400 rows to about 11 KB. The send and
// preview tests split these into parts.
std::string long_answer(int rows) {
    std::string text = "## 分析\n\n| 菜品 | 销量 |\n|---|---|\n";
    for (int i = 0; i < rows; ++i) text += "| 红烧肉第" + std::to_string(i) + "号 | " + std::to_string(i) + " |\n";
    return text;
}

// Every object that the surface is handed by reference is declared before surface_, so each of
// them is destroyed after the surface.
class Groups : public ::testing::Test {
protected:
    // The fixed clock is set before start(), so every service built here signs with kNow. The
    // signature test expects a timestamp of 1765958400 in seconds for feishu and 1765958400000 in
    // milliseconds for dingtalk.
    void SetUp() override {
        home_.env().set_now(kNow);
        start();
        // Subscribed only once: start() does not rebuild events_, so this subscription keeps
        // recording across restarts. It appends under the mutex, like the other recorders.
        events_.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex_);
            seen_ += name + payload.dump();
        });
    }

    // A fresh service over the same home and keyring: the app after a restart.
    void start() {
        // Each call replaces the surface, dropping the previous one together with the commands
        // registered on it.
        surface_ = std::make_unique<CommandSurface>(state_, events_, runtime_, home_.env(), *http_, console_);
        // The FakeKeyring wraps the shared keyring_ data. Secrets saved before a restart are
        // therefore found after it, and setting keyring_->available takes effect at the next
        // start().
        auto secrets = std::make_shared<SecretStore>(std::make_unique<testing::FakeKeyring>(keyring_));
        // Replaces the service's wait: it records the requested duration and returns at once. The
        // 60-second rate-limit pauses then cost no time, and pauses() can compare them.
        auto pause = [this](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            std::lock_guard lock(mutex_);
            pauses_.push_back(wait);
            co_return;
        };
        register_group_commands(
            *surface_, std::make_shared<GroupService>(std::make_shared<GroupRegistry>(secrets, home_.env()), pause));
    }

    // Refusal texts are recorded as well as answers, so error messages are covered by the
    // no-secret checks too.
    CommandResult call(const std::string& name, Json args) {
        auto result = surface_->call(name, std::move(args));
        std::lock_guard lock(mutex_);
        seen_ += result ? result->dump() : result.error();
        return result;
    }

    // ADD_FAILURE, rather than an assertion, lets the helper return a null Json, so the test goes
    // on and reports any further mismatches.
    Json ok(const std::string& name, Json args) {
        auto result = call(name, std::move(args));
        if (!result) {
            ADD_FAILURE() << name << ": " << result.error();
            return Json();
        }
        return *result;
    }

    // Every group added through this helper is named 后厨群, which is why the send messages expect
    // 「后厨群」. The secret member is left out when empty, because wecom refuses any secret at all.
    std::string add(const std::string& platform, const std::string& url, const std::string& secret = "") {
        Json args{{"platform", platform}, {"name", "后厨群"}, {"webhookUrl", url}};
        if (!secret.empty()) args["secret"] = secret;
        return ok("save_group", args).value("id", "");
    }

    // Everything answered or emitted so far, for the check that no secret shows.
    std::string seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::vector<std::chrono::milliseconds> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

    testing::TempHome home_;
    // Held by a shared pointer, so the stored secrets outlive each FakeKeyring that start()
    // creates around them.
    std::shared_ptr<testing::FakeKeyringData> keyring_ = std::make_shared<testing::FakeKeyringData>();
    ProcessState state_;
    EventBus events_;
    Runtime runtime_;
    std::unique_ptr<http::Client> http_ = http::make_curl_client();
    std::ostringstream console_;
    std::unique_ptr<CommandSurface> surface_;
    std::mutex mutex_;
    // Durations handed to the pause function, in call order.
    std::vector<std::chrono::milliseconds> pauses_;
    std::string seen_;
};

TEST_F(Groups, KeepAddressesAndSecretsInTheKeyringAndShowOnlyAHint) {
    const std::string url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=" + kWecomKey;
    // The name is saved trimmed, so " 后厨群 " becomes "后厨群". Instead of the address, the answer
    // shows the host followed by the last four characters of the URL.
    const Json saved = ok("save_group", Json{{"platform", "wecom"}, {"name", " 后厨群 "}, {"webhookUrl", url}});
    EXPECT_EQ(saved["name"], "后厨群");
    EXPECT_EQ(saved["address"], "qyapi.weixin.qq.com …a3f9");
    EXPECT_EQ(saved["storage"], "keyring");
    const std::string feishu_id =
        add("feishu", "https://open.feishu.cn/open-apis/bot/v2/hook/abc-token", kFeishuSecret);

    // groups.json must hold the name but neither the key from the URL nor the feishu secret.
    const auto file = home_.home() / ".koripan" / "groups.json";
    const std::string stored = read_text(file);
    EXPECT_NE(stored.find("后厨群"), std::string::npos);
    EXPECT_EQ(stored.find(kWecomKey), std::string::npos);
    EXPECT_EQ(stored.find(kFeishuSecret), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 0777 compares only the permission bits, leaving the file-type bits of st_mode
    // out, so the file is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // After a restart the groups are still there; deleting one forgets its secrets.
    start();
    const Json listed = ok("list_groups", Json::object());
    ASSERT_EQ(listed.size(), 2u);
    // The listing keeps save order and reports only hasSecret and the hint. Neither the webhook
    // URL nor the secret is among its members; for example, "…abc-token" gives "…oken".
    EXPECT_EQ(listed[1], (Json{{"id", feishu_id},
                               {"platform", "feishu"},
                               {"name", "后厨群"},
                               {"address", "open.feishu.cn …oken"},
                               {"hasSecret", true},
                               {"storage", "keyring"}}));
    EXPECT_EQ(ok("delete_group", Json{{"id", feishu_id}}), Json(nullptr));
    EXPECT_EQ(ok("list_groups", Json::object()).size(), 1u);
    // After delete_group, no keyring entry may still have the removed group's id in its key.
    for (const auto& [key, value] : keyring_->secrets) EXPECT_EQ(key.find(feishu_id), std::string::npos) << key;

    // Without a keyring the address lasts for this run, and the page is told so.
    keyring_->available = false;
    start();
    EXPECT_EQ(
        ok("save_group", Json{{"platform", "dingtalk"},
                              {"name", "店长群"},
                              {"webhookUrl", "https://oapi.dingtalk.com/robot/send?access_token=tok1"}})["storage"],
        "memory");
    // seen() joins every answer, error and event so far, across both restarts.
    EXPECT_EQ(seen().find(kWecomKey), std::string::npos);
    EXPECT_EQ(seen().find(kFeishuSecret), std::string::npos);
}

TEST_F(Groups, TheOldAddressesMoveOnceEvenWhenTheMoveRunsAgain) {
    // The page moves its two stored addresses on every start until it has
    // forgotten them: the same address again updates the group it made.
    const std::string url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=" + kWecomKey;
    // Two rounds stand for two app starts. The second round's saves carry the same addresses, so
    // they update the groups made in the first round, and the list still holds two.
    for (int start = 0; start < 2; ++start) {
        ok("save_group", Json{{"platform", "wecom"}, {"name", "企业微信群"}, {"webhookUrl", url}});
        ok("save_group", Json{{"platform", "feishu"},
                              {"name", "飞书群"},
                              {"webhookUrl", "https://open.feishu.cn/open-apis/bot/v2/hook/t-1"}});
    }
    const Json listed = ok("list_groups", Json::object());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["platform"], "wecom");
    EXPECT_EQ(listed[1]["platform"], "feishu");
    // An edit without an address keeps it.
    ok("save_group", Json{{"id", listed[0]["id"]}, {"platform", "wecom"}, {"name", "前厅群"}});
    EXPECT_EQ(ok("list_groups", Json::object())[0]["address"], "qyapi.weixin.qq.com …a3f9");
}

TEST_F(Groups, RefuseWhatCannotBeARobot) {
    // Each case pairs a save_group input with its exact refusal text: non-http schemes, a missing
    // address, a blank name, a secret for wecom, a secret containing whitespace, an unknown
    // platform, and an id that no longer exists.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"platform", "wecom"}, {"name", "群"}, {"webhookUrl", "ftp://x/hook"}},
         "Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址"},
        {Json{{"platform", "wecom"}, {"name", "群"}, {"webhookUrl", "file:///etc/passwd"}},
         "Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址"},
        {Json{{"platform", "wecom"}, {"name", "群"}}, "请填写 Webhook 地址"},
        {Json{{"platform", "wecom"}, {"name", "  "}, {"webhookUrl", "https://q/h"}}, "请填写群名称"},
        {Json{{"platform", "wecom"}, {"name", "群"}, {"webhookUrl", "https://q/h"}, {"secret", "s"}},
         "企业微信群机器人没有签名密钥：请留空"},
        {Json{{"platform", "feishu"}, {"name", "群"}, {"webhookUrl", "https://q/h"}, {"secret", "a b"}},
         "签名密钥格式不对：不能含空格或换行，请重新复制粘贴"},
        {Json{{"platform", "slack"}, {"name", "群"}, {"webhookUrl", "https://q/h"}}, "不支持的群平台: slack"},
        {Json{{"id", "group-gone"}, {"platform", "wecom"}, {"name", "群"}}, "找不到这个群：它可能已被删除，请刷新列表"},
    };
    for (const auto& [args, message] : cases) {
        const auto result = call("save_group", args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error(), message) << args.dump();
    }
    // Sending to an unknown id fails with kNotFound as its error code, not only with a message.
    const auto missing = call("send_to_group", Json{{"id", "group-gone"}, {"title", "t"}, {"markdown", "m"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_code(), ErrorCode::kNotFound);
    // None of the refused saves left a group behind.
    EXPECT_EQ(ok("list_groups", Json::object()), Json::array());
}

TEST_F(Groups, SendALongAnswerToWecomInNumberedPartsAndInPace) {
    // Every request to this server gets the same success answer.
    MockHttpServer robot(MockResponse{200, kWecomOk});
    const std::string id = add("wecom", robot.base_url() + "/cgi-bin/webhook/send?key=" + kWecomKey);
    // About 22 messages' worth: the ones past 20 wait for the next minute.
    const Json sent = ok("send_to_group", Json{{"id", id}, {"title", "分析"}, {"markdown", long_answer(2700)}});
    const auto requests = robot.requests();
    // More than 20 requests shows that the text was split beyond the per-minute limit of 20
    // messages.
    ASSERT_GT(requests.size(), 20u);
    // The answer counts the parts actually sent and names the group.
    EXPECT_EQ(sent, (Json{{"ok", true},
                          {"parts", requests.size()},
                          {"message", "已发送到「后厨群」，共 " + std::to_string(requests.size()) + " 条"}}));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/cgi-bin/webhook/send?key=" + kWecomKey);
        EXPECT_EQ(requests[i].header("content-type"), "application/json");
        const Json body = Json::parse(requests[i].body);
        EXPECT_EQ(body["msgtype"], "markdown_v2");
        const std::string content = body["markdown_v2"]["content"];
        // Each part's content stays within 4096 bytes.
        EXPECT_LE(content.size(), 4096u);
        // Parts are numbered from 1 in a level-three heading; for example, the first of 22 parts
        // starts with "### 分析（1/22）".
        EXPECT_TRUE(
            content.starts_with("### 分析（" + std::to_string(i + 1) + "/" + std::to_string(requests.size()) + "）"))
            << content.substr(0, 40);
    }
    // One 60-second pause is recorded per request past the twentieth; for example, 22 requests
    // give two pauses.
    EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>(requests.size() - 20, 60s));
}

TEST_F(Groups, TheMockChecksBothSignatures) {
    // Each mock answers as its service does when the signature is wrong.
    MockHttpServer feishu;
    // Succeeds only when the body's timestamp equals kNow in seconds and its sign equals a fixed
    // expected string. Any other signature gets the 19021 refusal that the wrong-secret check
    // below relies on.
    feishu.set_responder([](const RecordedRequest& request) {
        const Json body = Json::parse(request.body);
        const bool signed_right = body.value("timestamp", "") == "1765958400" &&
                                  body.value("sign", "") == "nQ0ZbQVoCze42L4McRVMZo4bgZWqBM+i8hyruaBALbU=";
        if (signed_right) return MockResponse{200, kFeishuOk};
        return MockResponse{
            200,
            R"({"code":19021,"data":{},"msg":"sign match fail or timestamp is not within one hour from current time"})"};
    });
    MockHttpServer dingtalk;
    dingtalk.set_responder([](const RecordedRequest& request) {
        // For dingtalk, the timestamp in milliseconds and the percent-encoded sign travel in the
        // query string after the access token, so the whole target is compared.
        if (request.target ==
            "/robot/"
            "send?access_token=tok&timestamp=1765958400000&sign=GEJv8hVINizusR4Hd3DtmIQ%2BjTF1ebxhcCFPJLR9rAQ%3D") {
            return MockResponse{200, kDingtalkOk};
        }
        return MockResponse{
            200,
            R"({"errcode":310000,"errmsg":"sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]"})"};
    });
    const std::string feishu_id = add("feishu", feishu.base_url() + "/open-apis/bot/v2/hook/hook-token", kFeishuSecret);
    const std::string dingtalk_id =
        add("dingtalk", dingtalk.base_url() + "/robot/send?access_token=tok", kDingtalkSecret);

    const Json message{{"title", "今日报告"}, {"markdown", "| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |"}};
    // A message that fits in one part has no part count in its answer.
    EXPECT_EQ(ok("send_to_group", Json{{"id", feishu_id}, {"title", "今日报告"}, {"markdown", message["markdown"]}}),
              (Json{{"ok", true}, {"parts", 1}, {"message", "已发送到「后厨群」"}}));
    // feishu receives an interactive card with schema 2.0, the title in its header, and the
    // markdown as its first body element.
    const Json card = Json::parse(feishu.requests().at(0).body);
    EXPECT_EQ(card["msg_type"], "interactive");
    EXPECT_EQ(card["card"]["schema"], "2.0");
    EXPECT_EQ(card["card"]["header"]["title"]["content"], "今日报告");
    EXPECT_EQ(card["card"]["body"]["elements"][0], (Json{{"tag", "markdown"}, {"content", message["markdown"]}}));

    EXPECT_EQ(
        ok("send_to_group", Json{{"id", dingtalk_id}, {"title", "今日报告"}, {"markdown", message["markdown"]}})["ok"],
        true);
    const Json markdown = Json::parse(dingtalk.requests().at(0).body);
    // dingtalk receives a markdown message whose title is the one given.
    EXPECT_EQ(markdown["msgtype"], "markdown");
    EXPECT_EQ(markdown["markdown"]["title"], "今日报告");
    // test_group sends a test message to the group and reports success in its own wording.
    EXPECT_EQ(ok("test_group", Json{{"id", dingtalk_id}}),
              (Json{{"ok", true}, {"message", "连接成功，测试消息已发送到「后厨群」"}}));

    // A wrong secret is refused by the mock, in the service's words and ours.
    ok("save_group", Json{{"id", feishu_id}, {"platform", "feishu"}, {"name", "后厨群"}, {"secret", "SECwrong"}});
    // A refusal by the service comes back as an ordinary answer with ok false, not as a command
    // error. It carries the service's code and text, followed by advice.
    EXPECT_EQ(ok("test_group", Json{{"id", feishu_id}}),
              (Json{{"ok", false},
                    {"message",
                     "飞书拒绝了消息（错误码 19021）：sign match fail or timestamp is not within one hour "
                     "from current time。签名或时间不对：请核对签名校验的密钥，并确认电脑的时间准确"}}));
    EXPECT_EQ(seen().find("SECwrong"), std::string::npos);
}

TEST_F(Groups, EachRefusalIsExplainedAndNoSecretShows) {
    struct Case {
        const char* platform;
        std::string answer;
        std::string message;
    };
    // The WeChat Work refusal echoes the key, as a proxy or a future service might.
    const std::vector<Case> cases = {
        {"wecom", R"({"errcode":93000,"errmsg":"invalid webhook url, key )" + kWecomKey + R"("})",
         "企业微信拒绝了消息（错误码 93000）：invalid webhook url, key ***。Webhook 地址或 key 不对：请在企业微信群 → "
         "群机器人里重新复制完整的 Webhook 地址"},
        {"wecom", R"({"errcode":40058,"errmsg":"markdown_v2.content exceed max length 4096"})",
         "企业微信拒绝了消息（错误码 40058）：markdown_v2.content exceed max length 4096。内容过长：请删减内容后再发"},
        {"feishu", R"({"code":19022,"data":{},"msg":"Ip Not Allowed"})",
         "飞书拒绝了消息（错误码 19022）：Ip Not Allowed。IP 不在白名单：请在飞书机器人的安全设置里加入本机的公网 "
         "IP，或取消 "
         "IP 白名单"},
        {"feishu", R"({"code":19024,"data":{},"msg":"Key Words Not Found"})",
         "飞书拒绝了消息（错误码 19024）：Key Words Not "
         "Found。缺少关键词：消息里没有机器人安全设置要求的关键词，请在标题里加上它"},
        {"dingtalk", R"({"errcode":310000,"errmsg":"keywords not in content"})",
         "钉钉拒绝了消息（错误码 310000）：keywords not in "
         "content。签名或关键词不对：请核对加签密钥，或在标题里加上机器人安全设置要求的关键词"},
        {"dingtalk", R"({"errcode":300001,"errmsg":"token is not exist"})",
         "钉钉拒绝了消息（错误码 300001）：token is not exist。请检查 Webhook 地址是否完整正确、机器人是否仍在群里"},
    };
    // std::cout and std::cerr are redirected into one buffer, so whatever is printed during these
    // sends can be searched for secrets.
    std::ostringstream console;
    auto* const out = std::cout.rdbuf(console.rdbuf());
    auto* const err = std::cerr.rdbuf(console.rdbuf());
    for (const Case& c : cases) {
        MockHttpServer robot(MockResponse{200, c.answer});
        // The key sits in both the path and the query of every address, so printing a URL anywhere
        // would expose it. Groups on platforms other than wecom get kDingtalkSecret as their
        // secret.
        const std::string id = add(c.platform, robot.base_url() + "/hook/" + kWecomKey + "?key=" + kWecomKey,
                                   std::string(c.platform) == "wecom" ? "" : kDingtalkSecret);
        const Json sent = ok("send_to_group", Json{{"id", id}, {"title", "报告"}, {"markdown", "今天的数字"}});
        // A refusal reports parts 0, because nothing was delivered.
        EXPECT_EQ(sent, (Json{{"ok", false}, {"parts", 0}, {"message", c.message}})) << c.answer;
        // Each group is deleted before the next case adds its own.
        ok("delete_group", Json{{"id", id}});
    }
    // The checks inside the loop are non-fatal, so control reaches this restore before the secret
    // searches below.
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    for (const std::string& secret : {kWecomKey, kDingtalkSecret}) {
        EXPECT_EQ(seen().find(secret), std::string::npos) << secret;
        EXPECT_EQ(console.str().find(secret), std::string::npos) << secret;
    }
}

TEST_F(Groups, TooFrequentWaitsAMinuteAndTriesOnceMore) {
    MockHttpServer robot;
    // Only the first request is refused with 45009. The service then pauses for 60 seconds and
    // tries once more, and that retry succeeds.
    robot.set_responder([&robot](const RecordedRequest&) {
        if (robot.request_count() == 1) {
            return MockResponse{200, R"({"errcode":45009,"errmsg":"api freq out of limit"})"};
        }
        return MockResponse{200, kWecomOk};
    });
    const std::string id = add("wecom", robot.base_url() + "/cgi-bin/webhook/send?key=k");
    EXPECT_EQ(ok("send_to_group", Json{{"id", id}, {"title", "报告"}, {"markdown", "今天的数字"}})["ok"], true);
    EXPECT_EQ(robot.request_count(), 2u);
    EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{60s});

    // Refused twice: the owner is told to wait.
    robot.set_response(MockResponse{200, R"({"errcode":45009,"errmsg":"api freq out of limit"})"});
    EXPECT_EQ(ok("test_group", Json{{"id", id}})["message"],
              "企业微信拒绝了消息（错误码 45009）：api freq out of limit。发送太频繁：每个机器人每分钟最多 20 "
              "条消息，请稍后再发");
}

TEST_F(Groups, RedirectsAreNotFollowedAndAPartialSendSaysHowFarItGot) {
    MockHttpServer robot;
    // The first two requests succeed, and each later one gets a 302 pointing to /followed.
    // /followed would succeed, but request_count stays at 3, which shows it was never requested.
    robot.set_responder([&robot](const RecordedRequest& request) {
        if (request.target == "/followed") return MockResponse{200, kWecomOk};
        if (robot.request_count() <= 2) return MockResponse{200, kWecomOk};
        MockResponse moved{302, "", "text/plain"};
        moved.headers = {{"Location", robot.base_url() + "/followed"}};
        return moved;
    });
    const std::string id = add("wecom", robot.base_url() + "/hook?key=k");
    const Json sent = ok("send_to_group", Json{{"id", id}, {"title", "分析"}, {"markdown", long_answer(400)}});
    // The third part fails, so the answer reports parts 2 and a message that names part 3 and the
    // two parts already sent.
    EXPECT_EQ(sent["ok"], false);
    EXPECT_EQ(sent["parts"], 2);
    EXPECT_TRUE(sent["message"].get<std::string>().starts_with("第 3/")) << sent["message"];
    EXPECT_NE(sent["message"].get<std::string>().find("（前 2 条已发送）：企业微信返回 HTTP 302 Found"),
              std::string::npos)
        << sent["message"];
    EXPECT_EQ(robot.request_count(), 3u);
}

TEST_F(Groups, PreviewShowsThePartsWithoutSending) {
    MockHttpServer robot(MockResponse{200, kWecomOk});
    const std::string id = add("wecom", robot.base_url() + "/hook?key=k");
    // The 400-row answer previews as four numbered parts, while the robot receives nothing.
    const Json preview =
        ok("preview_group_message", Json{{"id", id}, {"title", "分析"}, {"markdown", long_answer(400)}});
    ASSERT_EQ(preview["parts"].size(), 4u);
    EXPECT_EQ(preview["parts"][0]["title"], "分析（1/4）");
    EXPECT_EQ(robot.request_count(), 0u);
    // Markdown made only of whitespace is refused before anything is sent.
    const auto empty = call("send_to_group", Json{{"id", id}, {"title", "分析"}, {"markdown", " \n "}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "没有可发送的内容");
}

}  // namespace
}  // namespace koripan
