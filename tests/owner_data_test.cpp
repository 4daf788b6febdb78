// The owner's own data around a question: the store profile (its commands,
// its prompt section, export and import) and, against a mock provider, what
// the chat commands send.
#include <gtest/gtest.h>
#include <iostream>

#include <mutex>
#include <sstream>
#include <string>

#include "ai_engine/attachment_parts.hpp"
#include "ai_engine/base_prompt.hpp"
#include "ai_engine/commands.hpp"
#include "ai_engine/endpoints.hpp"
#include "attachments/commands.hpp"
#include "attachments/reading.hpp"
#include "common/base64.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "history/commands.hpp"
#include "history/history_service.hpp"
#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "menu/analysis.hpp"
#include "support/command_harness.hpp"
#include "support/mock_http_server.hpp"
#include "support/owner_files.hpp"
#include "support/stored_attachment.hpp"
#include "support/temp_home.hpp"
#include "support/xlsx_builder.hpp"

namespace koripan {
namespace {

using testing::docx_file;
using testing::jpeg_file;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::pdf_file;
using testing::png_file;
using testing::RecordedRequest;
using testing::TempHome;

// One key serves both providers; with the base URLs below, every chat request goes to the
// fixture's own server and is recorded there.
const std::string kTestKey = "sk-test-owner-data";

// History and the chat commands over one temporary home, a provider that
// always answers, and accounts signed in by id.
class OwnerData : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // The environment is filled before the EndpointRegistry is built over home.env(), and history
    // is opened before the commands are registered. sign_in comes last, so each test starts as
    // account-a.
    OwnerData() {
        home.env().set("DEEPSEEK_API_KEY", kTestKey);
        // Both providers share one server, so sent_body(i) counts requests from either path in the
        // order they arrived.
        home.env().set("DEEPSEEK_BASE_URL", server.base_url() + "/deepseek");
        home.env().set("SILICONFLOW_API_KEY", kTestKey);
        home.env().set("SILICONFLOW_BASE_URL", server.base_url() + "/silicon/v1");
        std::ostringstream out;
        std::ostringstream err;
        // The open messages are not checked, so both streams are thrown away.
        history->open(home.data_home(), out, err);
        history::register_commands(surface, history);
        attachments::register_commands(surface, history);
        // Chat commands get the learning slot, the endpoints and the same HistoryService that the
        // history and attachment commands use. That is how a saved profile or attachment reaches
        // the prompt.
        ai_engine::register_commands(
            surface, learning_slot,
            std::make_shared<ai_engine::EndpointRegistry>(std::make_shared<SecretStore>(nullptr), home.env()), history);
        // Later tests that store attachments directly pass "account-a" to match this sign-in.
        sign_in("account-a");
    }

    // Swaps the signed-in user under the app-state lock; what the commands see depends on this id.
    // A failed lock ends only this helper, not the test, and leaves the previous user in place.
    void sign_in(const std::string& id) {
        auto app = state.app_state.lock();
        ASSERT_TRUE(app.ok());
        (*app)->is_authenticated = true;
        (*app)->current_user = UserInfo{id, id + "@shop.cn", id, std::nullopt, "0"};
    }

    // On failure this records a non-fatal error and returns null Json, so the test goes on and
    // later comparisons fail instead of crashing.
    Json call(const std::string& name, Json args = Json::object()) {
        auto result = surface.call(name, std::move(args));
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        return result ? *result : Json();
    }

    // If the call unexpectedly succeeds, a default Error is returned, so the caller's checks on
    // code and text fail visibly.
    Error call_error(const std::string& name, Json args) {
        auto result = surface.call(name, std::move(args));
        EXPECT_FALSE(result.ok()) << name << " answered " << (result ? result->dump() : "");
        return result ? Error{} : std::move(result).take_error();
    }

    // Extra keys are copied into the request beside "messages" and overwrite any key of the same
    // name. For example, question("q", {{"expert","m2-menu"}}) yields
    // {"request":{"messages":[{user q}],"expert":"m2-menu"}}.
    static Json question(const std::string& text, Json extra = Json::object()) {
        Json request = {{"messages", Json::array({Json{{"role", "user"}, {"content", text}}})}};
        for (auto& [key, value] : extra.items()) request[key] = value;
        return Json{{"request", request}};
    }

    // An index past the recorded requests gives null Json rather than throwing. Comparisons
    // against it then fail with a readable message.
    Json sent_body(std::size_t index) {
        const auto requests = server.requests();
        if (index >= requests.size()) return Json();
        return Json::parse(requests[index].body);
    }

    // Assumes the first message sent is the system prompt. Every chat test here indexes user
    // messages from 1 for that reason.
    std::string system_prompt(std::size_t index) { return sent_body(index)["messages"][0]["content"]; }

    // Returns the entry add_attachment lists (id, kind, summary, size). The bytes go
    // base64-encoded, as the command expects.
    Json attach(const std::string& file_name, const std::string& bytes) {
        return call("add_attachment", {{"request", {{"fileName", file_name}, {"dataBase64", base64_encode(bytes)}}}});
    }

    Error attach_error(const std::string& file_name, const std::string& bytes) {
        return call_error("add_attachment",
                          {{"request", {{"fileName", file_name}, {"dataBase64", base64_encode(bytes)}}}});
    }

    // A conversation whose question carried `files` (as add_attachment listed them).
    static Json conversation_with(const std::string& id, const Json& files) {
        // The files are placed on the user message exactly as given, so an entry returned by
        // attach can be passed straight through.
        Json question = {{"id", "m1"},
                         {"role", "user"},
                         {"content", "看看附件"},
                         {"timestamp", "2026-12-17T08:00:00.000Z"},
                         {"attachments", files}};
        return Json{{"id", id},
                    {"title", "附件"},
                    {"createdAt", "2026-12-17T08:00:00.000Z"},
                    {"messages", Json::array({question})}};
    }

    // Questions still running must not outlive the fixture's own members.
    void TearDown() override { runtime.shutdown(); }

    // The default reply is a plain, non-streamed completion. The tool-call tests replace it with
    // set_response or set_responder.
    MockHttpServer server{MockResponse{200, R"({"choices":[{"message":{"content":"好的"}}]})"}};
    Guarded<learning::LearningSlot> learning_slot;
    // Restart tests reassign this pointer to a fresh service opened on the same data home.
    std::shared_ptr<history::HistoryService> history = std::make_shared<history::HistoryService>();
};

// Two sheets of a sales export: the dining room's and the delivery platform's.
std::string sales_workbook() {
    // Three rows on the first sheet and two on the second, headers included, make the "2 个工作表，共 5
    // 行" summary expected later.
    return testing::xlsx_file({{"堂食", {{"菜品", "销量"}, {"宫保鸡丁", "120"}, {"水煮鱼", "80"}}},
                               {"外卖", {{"菜品", "销量"}, {"宫保鸡丁", "45"}}}});
}

// The Heading1 paragraph is expected to come back as a "# 周报" Markdown heading, and the plain
// paragraph as body text.
std::string weekly_report() {
    return docx_file(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>周报</w:t></w:r></w:p>)"
                     R"(<w:p><w:r><w:t>本周营业额 32,000 元</w:t></w:r></w:p>)");
}

// A count of zero or less yields an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Padded on purpose: stray spaces, an ideographic space around notes, and an empty and a duplicate
// platform. The saved copy expects ["美团", " 抖音 ", "", "美团"] to become ["美团", "抖音"].
const Json kProfile = Json::parse(R"({
    "name": "  老王川菜馆 ", "cuisine": "川菜", "city": "成都", "district": "春熙路",
    "seats": 40, "areaSqm": 120.5, "avgCheck": 65, "platforms": ["美团", " 抖音 ", "", "美团"],
    "monthlyRevenue": 300000, "staffCount": 8, "openedYear": 2019, "notes": "\u3000午市为主\u3000"
})");

// Expected text after the base prompt. Platforms are joined with 、, units are appended to numbers,
// and 120.5 keeps its decimal.
constexpr const char* kProfileSection =
    "\n\n## 🏪 我的门店\n"
    "- 店名：老王川菜馆\n- 菜系：川菜\n- 城市：成都\n- 区域/商圈：春熙路\n- 座位数：40 个\n"
    "- 面积：120.5 平方米\n- 客单价：65 元\n- 经营平台：美团、抖音\n- 月营业额：300000 元\n"
    "- 员工人数：8 人\n- 开业年份：2019\n- 补充说明：午市为主\n"
    "以上信息用户已提供，回答时直接使用，不要再问这些问题。";

// ------------------------------------------------------------ store profile

TEST_F(OwnerData, AProfileIsKeptTrimmedPerAccountAndAcrossARestart) {
    // An account with no profile reads as JSON null, not as an empty object.
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    const Json saved = call("save_store_profile", {{"profile", kProfile}});
    EXPECT_EQ(saved, Json::parse(R"({"name":"老王川菜馆","cuisine":"川菜","city":"成都","district":"春熙路",
        "seats":40,"areaSqm":120.5,"avgCheck":65,"platforms":["美团","抖音"],"monthlyRevenue":300000,
        "staffCount":8,"openedYear":2019,"notes":"午市为主"})"));

    // Profiles are kept per account id, so account-b sees none.
    sign_in("account-b");
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    sign_in("account-a");
    // Simulates a restart: a new service on the same data home behind a new CommandSurface, so the
    // profile can only come from what was written to disk.
    history = std::make_shared<history::HistoryService>();
    std::ostringstream ignored;
    history->open(home.data_home(), ignored, ignored);
    // Only the history commands are registered here; store-profile commands are served by that
    // group.
    CommandSurface restarted{state, events, runtime, home.env(), *http, console};
    history::register_commands(restarted, history);
    auto again = restarted.call("get_store_profile", Json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, saved);

    // Clearing every field removes the profile.
    EXPECT_EQ(call("save_store_profile", {{"profile", Json{{"name", " "}, {"platforms", Json::array()}}}}),
              Json::object());
    // After a save that blanks every field, reading gives null again, not the empty object the
    // save returned.
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
}

TEST_F(OwnerData, FaultyProfilesAreRefusedNamingTheField) {
    struct Case {
        Json profile;
        std::string error;
        ErrorCode code;
    };
    // Each case breaks one field, and the message names the field in Chinese. Only the over-long
    // note uses kTooLarge; the others are kInvalidArgument.
    const std::vector<Case> cases{
        {Json{{"avgCheck", "65"}}, "「客单价」应为数字", ErrorCode::kInvalidArgument},
        {Json{{"seats", -3}}, "「座位数」不能是负数", ErrorCode::kInvalidArgument},
        {Json{{"staffCount", 2.5}}, "「员工人数」应为整数", ErrorCode::kInvalidArgument},
        {Json{{"cuisine", 7}}, "「菜系」应为文字", ErrorCode::kInvalidArgument},
        {Json{{"platforms", "美团"}}, "「经营平台」应为列表", ErrorCode::kInvalidArgument},
        {Json{{"notes", repeated("字", 501)}}, "「补充说明」最多 500 个字，请删减后再保存", ErrorCode::kTooLarge},
    };
    for (const auto& c : cases) {
        const Error error = call_error("save_store_profile", {{"profile", c.profile}});
        EXPECT_EQ(error.text, c.error) << c.profile.dump();
        EXPECT_EQ(error.code, c.code) << c.profile.dump();
    }
    // None of the refused saves stored anything.
    EXPECT_EQ(call("get_store_profile"), Json(nullptr));
    // Exactly 500 characters is accepted.
    const std::string five_hundred = repeated("字", 500);
    EXPECT_EQ(call("save_store_profile", {{"profile", Json{{"notes", five_hundred}}}})["notes"], five_hundred);
}

// Asserted byte for byte, so any change to the section's wording, order or units must be mirrored
// in kProfileSection.
TEST_F(OwnerData, BothChatCommandsCarryTheProfileSectionAndNothingWithoutOne) {
    // No profile: the prompt is the base prompt, byte for byte.
    call("chat_stream", question("菜单怎么定价？"));
    call("chat", question("菜单怎么定价？"));
    // Requests 0 and 1 come from chat_stream and chat, in that order.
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
    // The export is a JSON string whose storeProfile key holds the saved, trimmed profile.
    const std::string exported = call("export_all");
    EXPECT_EQ(Json::parse(exported)["storeProfile"]["cuisine"], "川菜");

    sign_in("account-b");
    // Account-b had no profile, so importing adopts the exported one.
    call("import_conversations", {{"json", exported}});
    EXPECT_EQ(call("get_store_profile")["name"], "老王川菜馆");

    // A profile kept here already is the owner's latest word: an import leaves it.
    call("save_store_profile", {{"profile", Json{{"cuisine", "湘菜"}}}});
    // Equality with the single-field object shows that no field from the import was merged into
    // the existing profile.
    call("import_conversations", {{"json", exported}});
    EXPECT_EQ(call("get_store_profile"), (Json{{"cuisine", "湘菜"}}));
}

}  // namespace
}  // namespace koripan

namespace koripan {
namespace {

// -------------------------------------------------------------- attachments

TEST_F(OwnerData, FilesAreReadAsTheirKindWithASummaryOrRefusedSayingWhy) {
    struct Case {
        std::string file_name;
        std::string bytes;
        std::string kind;
        std::string summary;
    };
    // Extensions are matched regardless of case (.JPEG, .MD). Kinds fall into three groups: image,
    // table and document.
    const std::vector<Case> accepted{
        {"门头.jpg", jpeg_file(64, 48), "image", "64×48"},
        // A phone photo taken upright but stored on its side: seen as it is shown.
        {"竖拍.JPEG", jpeg_file(64, 48, 90, 6), "image", "48×64"},
        {"截图.png", png_file(30, 20), "image", "30×20"},
        {"报告.pdf", pdf_file({"Monthly food cost 32 percent", "Rent 18000"}), "document", "2 页，约 33 字"},
        {"销量.xlsx", sales_workbook(), "table", "2 个工作表，共 5 行"},
        // A GBK export ("菜品,单价\n猪肉,26\n"), as many POS back offices write it.
        {"进货.csv", "\xB2\xCB\xC6\xB7\x2C\xB5\xA5\xBC\xDB\x0A\xD6\xED\xC8\xE2\x2C\x32\x36\x0A", "table",
         "1 个工作表，共 2 行"},
        {"周报.docx", weekly_report(), "document", "约 15 字"},
        {"笔记.txt", "\xEF\xBB\xBF午市 客流 下降\r\n", "document", "约 6 字"},
        {"计划.MD", "# 计划\n- 换菜单\n", "document", "约 7 字"},
    };
    for (const auto& c : accepted) {
        const Json listed = attach(c.file_name, c.bytes);
        EXPECT_EQ(listed["fileName"], c.file_name);
        EXPECT_EQ(listed["kind"], c.kind) << c.file_name;
        EXPECT_EQ(listed["summary"], c.summary) << c.file_name;
        EXPECT_EQ(listed["size"], c.bytes.size()) << c.file_name;
        // size is the raw byte count before base64, and every id begins with att_.
        EXPECT_TRUE(listed["id"].get<std::string>().starts_with("att_"));
    }

    struct Refusal {
        std::string file_name;
        std::string bytes;
        ErrorCode code;
        std::string text;
    };
    // Each refusal carries both a code and the exact message shown to the owner. Corrupt,
    // unsupported and oversized files get different codes.
    const std::vector<Refusal> refused{
        {"扫描件.pdf", pdf_file({"", ""}), ErrorCode::kUnsupportedFile, "未读到文字，可能是扫描件，请拍照上传"},
        {"合同.doc", "x", ErrorCode::kUnsupportedFile,
         "暂不支持旧版 Word 文件（.doc）：请在 Word 里另存为 .docx 后再上传"},
        {"setup.exe", "MZ", ErrorCode::kUnsupportedFile,
         "暂不支持这种文件，可以上传图片（JPG、PNG、WebP）、表格（XLSX、CSV）或文档（DOCX、PDF、TXT、MD）"},
        {"坏图.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "not a photo", ErrorCode::kCorruptFile,
         "图片已损坏，无法读取，请重新拍照或截图后再上传"},
        {"大图.png", std::string(20 * 1024 * 1024 + 1, 'x'), ErrorCode::kTooLarge,
         "文件超过 20 MB，请压缩或拆分后再上传"},
        {"旧表.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), ErrorCode::kUnsupportedFile,
         "暂不支持旧版 Excel（.xls）文件，请在 Excel 或 WPS 中打开后“另存为” .xlsx 格式再上传"},
        {"空表.csv", " , \n", ErrorCode::kCorruptFile, "文件里没有任何数据，请检查导出的文件"},
        {"图片.docx", docx_file("<w:p/>"), ErrorCode::kUnsupportedFile,
         "Word 文档里没有文字：如果内容是图片，请截图或拍照上传"},
        {"程序.txt", std::string("MZ\x90\0\x03\0", 6), ErrorCode::kCorruptFile,
         "这个文件不是文字文件，无法读取：请上传 TXT 或 MD 文本"},
        {"乱码.txt", "\x81\x20\x81\x20", ErrorCode::kCorruptFile,
         "无法识别文件的文字编码（既不是 UTF-8 也不是 GBK）：请用记事本另存为 UTF-8 编码后再上传"},
        {"空白.md", " \n\t\n", ErrorCode::kCorruptFile, "文件是空的，请检查后重新选择"},
    };
    for (const auto& r : refused) {
        const Error error = attach_error(r.file_name, r.bytes);
        EXPECT_EQ(error.code, r.code) << r.file_name;
        EXPECT_EQ(error.text, r.text) << r.file_name;
    }
    // Data that does not decode as base64 is an argument error, kept apart from the file-content
    // codes above.
    const Error not_base64 =
        call_error("add_attachment", {{"request", {{"fileName", "a.png"}, {"dataBase64", "这不是"}}}});
    EXPECT_EQ(not_base64.code, ErrorCode::kInvalidArgument);
}

// Ownership is checked against the signed-in id. A stranger gets kNotFound, the same as for an id
// that does not exist.
TEST_F(OwnerData, AnAttachmentIsTheOwnersOnlyAndOutlivesARestart) {
    const std::string photo = jpeg_file(40, 30);
    const std::string id = attach("门头.jpg", photo)["id"];
    const Json fetched = call("get_attachment", {{"id", id}});
    EXPECT_EQ(base64_decode(fetched["dataBase64"].get<std::string>()), photo);
    EXPECT_EQ(fetched["mediaType"], "image/jpeg");

    sign_in("account-b");
    EXPECT_EQ(call_error("get_attachment", {{"id", id}}).code, ErrorCode::kNotFound);

    sign_in("account-a");
    // Restart as in the profile test, but with only the attachment commands registered, so the
    // file must be read back from storage.
    history = std::make_shared<history::HistoryService>();
    std::ostringstream ignored;
    history->open(home.data_home(), ignored, ignored);
    CommandSurface restarted{state, events, runtime, home.env(), *http, console};
    attachments::register_commands(restarted, history);
    auto again = restarted.call("get_attachment", Json{{"id", id}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["fileName"], "门头.jpg");
}

TEST_F(OwnerData, AttachmentsGoWithTheirConversationAndTravelWithItsExport) {
    const std::string photo = jpeg_file(40, 30);
    const Json listed = attach("门头.jpg", photo);
    const std::string id = listed["id"];
    // The conversation's message carries the entry exactly as add_attachment listed it.
    call("save_conversation", {{"conversation", conversation_with("task_1", Json::array({listed}))}});

    // Exported with its bytes; imported into another account under an id of its own.
    const std::string exported = call("export_all");
    // The export embeds the file's bytes, base64-encoded, inside the conversation's attachment
    // entry.
    EXPECT_EQ(Json::parse(exported)["conversations"][0]["attachments"][0]["dataBase64"], base64_encode(photo));
    sign_in("account-b");
    EXPECT_EQ(call("import_conversations", {{"json", exported}})["added"], 1);
    const Json imported = call("list_conversations")["items"][0];
    const Json message = call("get_conversation", {{"id", imported["id"]}})["messages"][0];
    // The import stores a copy under a new id, so two accounts never share one stored file.
    const std::string copy_id = message["attachments"][0]["id"];
    EXPECT_NE(copy_id, id);
    EXPECT_EQ(base64_decode(call("get_attachment", {{"id", copy_id}})["dataBase64"].get<std::string>()), photo);

    // Deleting the conversation takes its files along; the other account's copy stays.
    sign_in("account-a");
    // Deleting task_1 removes account-a's file, while account-b's copy survives because it has its
    // own id.
    call("delete_conversation", {{"id", "task_1"}});
    EXPECT_EQ(call_error("get_attachment", {{"id", id}}).code, ErrorCode::kNotFound);
    sign_in("account-b");
    EXPECT_EQ(call("get_attachment", {{"id", copy_id}})["fileName"], "门头.jpg");
}

// Top-level attachments belong to the last user message. An earlier message's attachments are
// named in one summary line, without their content.
TEST_F(OwnerData, TheQuestionGoesAsContentPartsAndEarlierFilesAsOneLine) {
    const std::string photo = jpeg_file(40, 30);
    const Json report = attach("报告.pdf", pdf_file({"Food cost 32 percent"}));
    const Json picture = attach("菜单.jpg", photo);
    const Json earlier = attach("上月.pdf", pdf_file({"Last month"}));
    const Json request = {
        {"model", "deepseek-v3"},
        {"attachments", Json::array({report["id"], picture["id"]})},
        {"messages",
         Json::array({Json{{"role", "user"}, {"content", "上个月的"}, {"attachments", Json::array({earlier["id"]})}},
                      Json{{"role", "assistant"}, {"content", "收到"}},
                      Json{{"role", "user"}, {"content", "这个月怎么样？"}}})}};
    // Both commands send the same body shape, and the checks below run over requests 0 and 1.
    for (const char* command : {"chat_stream", "chat"}) call(command, {{"request", request}});

    for (std::size_t i = 0; i < 2; ++i) {
        const Json messages = sent_body(i)["messages"];
        // Index 1 because index 0 is the system prompt; the earlier file becomes a bracketed line
        // after its message's text.
        EXPECT_EQ(messages[1]["content"], "上个月的\n（附件《上月.pdf》：1 页，约 9 字）");
        EXPECT_EQ(messages[2]["content"], "收到");
        // Parts follow the order of the attachments array: the question text, then the PDF's text
        // under a header with its summary, then the JPEG as a data URL.
        EXPECT_EQ(messages[3]["content"], Json::parse(R"([
            {"type": "text", "text": "这个月怎么样？"},
            {"type": "text", "text": "附件《报告.pdf》（1 页，约 17 字）：\n\nFood cost 32 percent"},
            {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,)" +
                                                      base64_encode(photo) + R"("}}
        ])"))
            << i;
    }

    // More than five files, or one that is not the owner's, is refused before anything is sent.
    Json six = request;
    // Six entries are refused even though they repeat a single id, so the limit counts entries,
    // not distinct files.
    six["attachments"] =
        Json::array({report["id"], report["id"], report["id"], report["id"], report["id"], report["id"]});
    EXPECT_EQ(call_error("chat_stream", {{"request", six}}).code, ErrorCode::kInvalidArgument);
    sign_in("account-b");
    EXPECT_EQ(call_error("chat_stream", {{"request", request}}).code, ErrorCode::kNotFound);
    // Still two requests: both refusals happen before anything is sent.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(OwnerData, TablesAndDocumentsReachTheModelAsMarkdownSheetBySheet) {
    const Json sheet = attach("销量.xlsx", sales_workbook());
    const Json report = attach("周报.docx", weekly_report());
    const Json notes = attach("笔记.txt", "午市客流下降");
    const Json request = {{"attachments", Json::array({sheet["id"], report["id"], notes["id"]})},
                          {"messages", Json::array({Json{{"role", "user"}, {"content", "这周怎么样？"}}})}};
    call("chat_stream", {{"request", request}});
    // Workbooks become one Markdown table per sheet under a 工作表 heading, and DOCX headings become
    // Markdown headings.
    EXPECT_EQ(sent_body(0)["messages"][1]["content"], Json::parse(R"([
        {"type": "text", "text": "这周怎么样？"},
        {"type": "text", "text": "附件《销量.xlsx》（2 个工作表，共 5 行）：\n\n### 工作表：堂食\n\n| 菜品 | 销量 |\n| --- | --- |\n| 宫保鸡丁 | 120 |\n| 水煮鱼 | 80 |\n\n### 工作表：外卖\n\n| 菜品 | 销量 |\n| --- | --- |\n| 宫保鸡丁 | 45 |\n"},
        {"type": "text", "text": "附件《周报.docx》（约 15 字）：\n\n# 周报\n\n本周营业额 32,000 元\n"},
        {"type": "text", "text": "附件《笔记.txt》（约 6 字）：\n\n午市客流下降"}
    ])"));
}

TEST_F(OwnerData, APictureForAModelThatCannotSeeIsRefusedBeforeAnythingIsSent) {
    std::vector<std::string> emitted;
    // The subscriber records events of every name, so an empty list means nothing at all was
    // emitted.
    events.subscribe([&emitted](const std::string& name, const Json&) { emitted.push_back(name); });
    const Json picture = attach("菜单.jpg", jpeg_file(40, 30));
    const Json request = {{"model", "silicon-qwen3"},
                          {"attachments", Json::array({picture["id"]})},
                          {"messages", Json::array({Json{{"role", "user"}, {"content", "这道菜怎么定价？"}}})}};
    for (const char* command : {"chat_stream", "chat"}) {
        const Error error = call_error(command, {{"request", request}});
        // The model silicon-qwen3 is refused for a picture; both commands give the same text and
        // code.
        EXPECT_EQ(error.text, "当前模型不能识别图片：请换用支持图片的模型后再发送，或去掉图片只发文字") << command;
        EXPECT_EQ(error.code, ErrorCode::kUnsupportedFile) << command;
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(emitted.empty());
}

// Calls question_parts directly: one part for the question, then one per file, all sharing a
// single text budget.
TEST(AttachmentParts, TablesAndDocumentsShareSixtyThousandCharactersAndSayWhatWasLeftOut) {
    std::string table = "### 工作表：销量\n\n| 菜品 | 销量 |\n| --- | --- |\n";
    for (int i = 0; i < 5000; ++i) table += "| 菜" + std::to_string(i) + " | " + std::to_string(i) + " |\n";
    std::string document;
    for (int i = 0; i < 40'000; ++i) document += "字";
    // The third field is a media type that question_parts receives; the fourth is the summary
    // copied into each header.
    const std::vector<ai_engine::QuestionFile> files{
        {"小表.csv", "table", "text/csv", "1 个工作表，共 2 行", "| a |\n| --- |\n| 1 |", ""},
        {"大表.xlsx", "table", "application/vnd.ms-excel", "1 个工作表，共 5,001 行", table, ""},
        {"报告.docx", "document", "application/msword", "约 40,000 字", document, ""},
    };
    const Json parts = ai_engine::question_parts("看看", files);
    ASSERT_EQ(parts.size(), 4u);
    // The small table fits whole and keeps its header and content unchanged.
    EXPECT_EQ(parts[1]["text"], "附件《小表.csv》（1 个工作表，共 2 行）：\n\n| a |\n| --- |\n| 1 |");

    const std::string cut = parts[2]["text"];
    // The cut file ends with a note, so the text kept is everything before the last occurrence of
    // that note.
    const auto note_at = cut.rfind("\n\n（内容过长：");
    ASSERT_NE(note_at, std::string::npos);
    const std::string kept = cut.substr(0, note_at);
    // Ending on " |" shows the cut fell on a row boundary.
    EXPECT_TRUE(kept.ends_with(" |")) << "cut inside a row";
    // Rows are "| 菜{n} | {n} |"; the header "| 菜品 | 销量 |" is not counted.
    std::size_t rows_kept = 0;
    // The header line also starts with "\n| 菜", so one is subtracted to count only data rows.
    for (std::size_t at = kept.find("\n| 菜"); at != std::string::npos; at = kept.find("\n| 菜", at + 1)) ++rows_kept;
    --rows_kept;
    // The note reports the rows left out, 5000 − rows_kept, formatted by grouped_number.
    EXPECT_EQ(cut.substr(note_at), "\n\n（内容过长：为控制在每次提问 60,000 字以内，后面还有 " +
                                       attachments::grouped_number(5000 - rows_kept) + " 行未发送给模型）");
    std::size_t characters = 0;
    // Counts UTF-8 characters by skipping continuation bytes (those of the form 10xxxxxx). Kept
    // text may exceed kAttachmentTextBudget by up to 40 characters.
    for (const char c : kept) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(characters, ai_engine::kAttachmentTextBudget + 40);

    // Nothing is left for the third file: it is named, never silently dropped.
    EXPECT_EQ(parts[3]["text"],
              "附件《报告.docx》（约 40,000 字）：本次提问的附件内容已达 60,000 字上限，这个文件未发送给模型。");
}

// ------------------------------------------------------- menu analysis tool

MockResponse streamed(const std::vector<std::string>& chunks) {
    // Each chunk is framed as an event-stream "data:" line with a blank line after it. A final
    // [DONE] frame ends the stream.
    MockResponse response;
    response.content_type = "text/event-stream";
    for (const std::string& chunk : chunks) response.pieces.push_back({{}, "data: " + chunk + "\n\n"});
    response.pieces.push_back({{}, "data: [DONE]\n\n"});
    return response;
}

// A streamed answer asking for one call of `name`.
MockResponse call_answer(const std::string& id, const std::string& name, const std::string& arguments) {
    // One tool call at index 0. A second chunk then ends the turn with finish_reason tool_calls,
    // so the client runs the call and asks again.
    const Json call = {
        {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
    return streamed(
        {Json{{"choices", Json::array({Json{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}}})}}.dump(),
         R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"});
}

// A content delta, then a stop chunk, so the streamed answer is exactly `text`.
MockResponse text_answer(const std::string& text) {
    return streamed({Json{{"choices", Json::array({Json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump(),
                     R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"});
}

// A title line and a bracketed date-range line come before the header. Four data rows, including
// the 合计 row, yield three dishes and one row left out.
const std::string kSalesCsv =
    "菜品销售统计\n【2026/11/01-2026/11/30】\n菜品名称,销售数量,赠送数量,销售额\n"
    "宫保鸡丁,100,5,3610\n水煮鱼,20,,1760\n米饭,80,,160\n合计,200,5,5530\n";

TEST_F(OwnerData, AQuestionWithASalesExportOffersTheMenuAnalysisAndItsResultGoesBack) {
    // Stored straight into history for account-a, bypassing add_attachment, with a fixed Markdown
    // preview as its text.
    const std::string sales_id =
        testing::store_attachment(*history, "account-a", "11月销售.csv", "table", kSalesCsv, "| 菜品名称 | 销售数量 |");
    const std::string notes_id =
        testing::store_attachment(*history, "account-a", "说明.txt", "document", "菜单下月要换", "菜单下月要换");
    // The model first names a file that is not there, then the export.
    server.set_responder([&sales_id](const RecordedRequest& request) {
        const Json body = Json::parse(request.body);
        std::size_t results = 0;
        for (const Json& message : body["messages"]) results += message["role"] == "tool";
        if (results == 0) return call_answer("call_1", "analyze_menu", R"({"sales":["att-elsewhere"]})");
        if (results == 1) {
            return call_answer("call_2", "analyze_menu", R"({"sales":[")" + sales_id + R"("],"defaultCostRate":0.4})");
        }
        return text_answer("宫保鸡丁卖得最好。");
    });
    // The subscriber and the test body both touch steps, so every access is guarded.
    std::mutex mutex;
    std::vector<Json> steps;
    events.subscribe([&](const std::string&, const Json& payload) {
        std::lock_guard guard(mutex);
        // Only steps of type calculation are kept; other events are ignored.
        if (payload.contains("step") && payload["step"]["step_type"] == "calculation") steps.push_back(payload["step"]);
    });

    const Json answer =
        call("chat_stream", question("帮我看看哪些菜该调整",
                                     {{"attachments", Json::array({sales_id, notes_id})}, {"stream_answer", true}}));
    EXPECT_EQ(answer, "宫保鸡丁卖得最好。");
    ASSERT_EQ(server.request_count(), 3u);

    // Offered on the spreadsheet only, beside the calculators.
    const Json first = sent_body(0);
    // analyze_menu is the last tool offered. Its enum lists only the table's id, never notes_id,
    // and the description names the file beside its id.
    const Json& offered = first["tools"].back()["function"];
    EXPECT_EQ(offered["name"], "analyze_menu");
    EXPECT_EQ(offered["parameters"]["properties"]["sales"]["items"]["enum"], Json::array({sales_id}));
    EXPECT_NE(offered["description"].get<std::string>().find(sales_id + "《11月销售.csv》"), std::string::npos);

    // The expected result comes from calling the analysis directly on the same CSV with cost rate
    // 0.4.
    const auto expected = menu::analyze_menu({{{"11月销售.csv", kSalesCsv}}, std::nullopt, 0.4});
    ASSERT_TRUE(expected) << expected.error();
    // The bad id goes back to the model as a tool message for call_1 that starts with the
    // parameter error, and the loop continues.
    const Json refused = sent_body(1)["messages"].back();
    EXPECT_EQ(refused["tool_call_id"], "call_1");
    EXPECT_TRUE(
        refused["content"].get<std::string>().starts_with("错误：参数有误：sales：没有 id 为“att-elsewhere”的表格附件"))
        << refused["content"];
    const Json result = sent_body(2)["messages"].back();
    EXPECT_EQ(result["role"], "tool");
    EXPECT_EQ(result["tool_call_id"], "call_2");
    // The tool result is JSON text. The bracketed range becomes a two-date period, and quadrants
    // carry their Chinese labels.
    const Json sent = Json::parse(result["content"].get<std::string>());
    EXPECT_EQ(sent["dishes"], expected->at("dishes"));
    EXPECT_EQ(sent["period"], Json::array({"2026-11-01", "2026-11-30"}));
    EXPECT_EQ(sent["quadrants"]["star"]["label"], "明星(高利高销)");

    // The owner sees the real result, with the analysis for the chart.
    std::lock_guard guard(mutex);
    // Two calculation steps: the refused call, which carries no data, and the successful one,
    // whose data holds the analysis and the matrix for the chart.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["title"], "菜单工程矩阵");
    EXPECT_TRUE(steps[0]["content"].get<std::string>().starts_with("参数有误，已请模型更正")) << steps[0]["content"];
    EXPECT_FALSE(steps[0].contains("data"));
    // Counts per quadrant add up to the three dishes, and the one row not analysed is reported.
    EXPECT_EQ(steps[1]["content"],
              "《11月销售.csv》 → 3 道菜：明星(高利高销) 1 · 耕牛(高利低销) 1 · 谜题(低利高销) 1 · 瘦狗(低利低销) 0 · "
              "1 行未参与分析");
    EXPECT_EQ(steps[1]["data"]["menuAnalysis"], *expected);
    EXPECT_EQ(steps[1]["data"]["matrix"]["dog"]["quadrant"], "瘦狗(低利低销)");
}

TEST_F(OwnerData, TheMenuAnalysisIsNotOfferedWithoutASpreadsheet) {
    // A streamed text reply, since stream_answer is set below.
    server.set_response(text_answer("好的"));
    const std::string notes_id =
        testing::store_attachment(*history, "account-a", "说明.txt", "document", "菜单下月要换", "菜单下月要换");
    call("chat_stream", question("菜单怎么调？", {{"attachments", Json::array({notes_id})}, {"stream_answer", true}}));
    const Json tools = sent_body(0)["tools"];
    ASSERT_TRUE(tools.is_array());
    // Tools are still offered, but with only a document attached, analyze_menu is not among them.
    for (const Json& tool : tools) EXPECT_NE(tool["function"]["name"], "analyze_menu");
}

}  // namespace
}  // namespace koripan
