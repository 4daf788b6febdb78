// Messages to work-group robots: the exact bodies of each platform, both
// signatures against vectors computed elsewhere (Python's hmac), splitting at
// each platform's limit without cutting a table row, and the sending pace.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "integrations/group_platforms.hpp"
#include "integrations/markdown_split.hpp"
#include "integrations/send_pacer.hpp"

namespace koripan {
namespace {

using namespace std::chrono_literals;

// 2025-12-17 08:00:00 UTC.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1765958400)};

// A dish table of `rows` rows, between two paragraphs.
std::string answer_with_table(int rows) {
    // The quoted words and the backslash make JSON escaping grow each body, so the size checks
    // below measure the escaped form and not the raw text.
    std::string text =
        "## 本周菜品分析\n\n这是第一段，说明 \"明星菜\" 与 \\ 反斜杠。\n\n| 菜品 | 销量 | 毛利率 |\n|---|---:|---:|\n";
    // Each row is unique, so the order check on collected rows catches any row lost, repeated or
    // reordered; for example i = 12 gives "| 招牌红烧肉第12号 | 112 | 62% |".
    for (int i = 1; i <= rows; ++i) {
        text += "| 招牌红烧肉第" + std::to_string(i) + "号 | " + std::to_string(100 + i) + " | 6" +
                std::to_string(i % 10) + "% |\n";
    }
    // The closing paragraph follows the table, so the last part must end with text that comes
    // after every row.
    return text + "\n最后一段：下周把 \"问题菜\" 换掉。";
}

// Keeps only data rows, the lines starting "| 招牌", so the header and the alignment row are never
// counted.
std::vector<std::string> table_rows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        // When no newline is left, find returns npos and min clamps it to the text size, so a
        // final line without a newline is still read; start then passes the size and the loop
        // ends.
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.starts_with("| 招牌")) rows.push_back(line);
        start = end + 1;
    }
    return rows;
}

// The sign values are compared as fixed strings, so a change in key handling or encoding fails
// here. Feishu's timestamp is in seconds and DingTalk's is in milliseconds for the same instant.
TEST(GroupSignature, MatchesVectorsComputedElsewhere) {
    const auto feishu = feishu_signature(kNow, "SECfeishu-test-secret");
    EXPECT_EQ(feishu.timestamp, "1765958400");
    EXPECT_EQ(feishu.sign, "nQ0ZbQVoCze42L4McRVMZo4bgZWqBM+i8hyruaBALbU=");

    const auto dingtalk = dingtalk_signature(kNow, "SECdingtalk0123456789abcdef");
    EXPECT_EQ(dingtalk.timestamp, "1765958400000");
    EXPECT_EQ(dingtalk.sign, "GEJv8hVINizusR4Hd3DtmIQ+jTF1ebxhcCFPJLR9rAQ=");
    // The base64 sign is percent-encoded in the query, so '+' becomes %2B and '=' becomes %3D.
    EXPECT_EQ(
        group_request_url(GroupPlatform::Dingtalk, "https://oapi.dingtalk.com/robot/send?access_token=t", dingtalk),
        "https://oapi.dingtalk.com/robot/send?access_token=t&timestamp=1765958400000"
        "&sign=GEJv8hVINizusR4Hd3DtmIQ%2BjTF1ebxhcCFPJLR9rAQ%3D");
    // Only DingTalk signs in the address.
    EXPECT_EQ(group_request_url(GroupPlatform::Feishu, "https://f/hook/x", feishu), "https://f/hook/x");
}

// Bodies are compared byte for byte, so key order, escaping and nesting must match exactly. WeCom
// and DingTalk put the title in front of the text as a "###" heading, while Feishu puts it only in
// the card header and places the signature fields at the top level.
TEST(GroupBody, IsWhatEachPlatformExpects) {
    const GroupPart part{"今日报告", "| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |"};
    EXPECT_EQ(
        group_part_body(GroupPlatform::Wecom, part),
        R"({"msgtype":"markdown_v2","markdown_v2":{"content":"### 今日报告\n\n| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |"}})");
    EXPECT_EQ(
        group_part_body(GroupPlatform::Dingtalk, part),
        R"({"msgtype":"markdown","markdown":{"title":"今日报告","text":"### 今日报告\n\n| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |"}})");
    EXPECT_EQ(group_part_body(GroupPlatform::Feishu, part, GroupSignature{"1765958400", "c2lnbg=="}),
              R"({"timestamp":"1765958400","sign":"c2lnbg==","msg_type":"interactive","card":{"schema":"2.0",)"
              R"("header":{"title":{"tag":"plain_text","content":"今日报告"},"template":"blue"},)"
              R"("body":{"elements":[{"tag":"markdown","content":"| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |"}]}}})");
    // The connection test keeps its text on every platform.
    EXPECT_EQ(group_test_body(GroupPlatform::Wecom),
              R"({"msgtype":"text","text":{"content":"🔗 Koripan 膳策 连接测试成功"}})");
    EXPECT_EQ(group_test_body(GroupPlatform::Dingtalk),
              R"({"msgtype":"text","text":{"content":"🔗 Koripan 膳策 连接测试成功"}})");
    // Feishu's content is itself a JSON string holding JSON, so its inner quotes appear escaped.
    EXPECT_EQ(group_test_body(GroupPlatform::Feishu),
              R"({"msg_type":"text","content":"{\"text\":\"🔗 Koripan 膳策 连接测试成功\"}"})");
}

TEST(GroupParts, ShortAnswersGoWholeWithAPlainTitle) {
    // The title is trimmed of surrounding spaces, and an empty title falls back to "Koripan 膳策".
    const auto parts = group_message_parts(GroupPlatform::Wecom, "  今日报告 ", "第一段\n\n第二段");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].title, "今日报告");
    EXPECT_EQ(parts[0].markdown, "第一段\n\n第二段");
    EXPECT_EQ(group_message_parts(GroupPlatform::Feishu, "", "x")[0].title, "Koripan 膳策");
}

TEST(GroupParts, LongAnswersSplitUnderEachLimitWithTablesCutOnlyBetweenRows) {
    struct Case {
        GroupPlatform platform;
        int rows;
        std::size_t limit;  // of the measured size
    };
    // The row counts are high enough that every platform must produce at least three parts.
    for (const Case& c : {Case{GroupPlatform::Wecom, 200, 4096}, Case{GroupPlatform::Feishu, 900, 20'000},
                          Case{GroupPlatform::Dingtalk, 900, 20'000}}) {
        const std::string answer = answer_with_table(c.rows);
        const auto parts = group_message_parts(c.platform, "本周菜品分析", answer);
        ASSERT_GE(parts.size(), 3u) << group_platform_name(c.platform);
        std::vector<std::string> rows_sent;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto& part = parts[i];
            // Once an answer is split, each title gets a full-width "（i/n）" suffix with n equal to
            // the part count.
            EXPECT_EQ(part.title, "本周菜品分析（" + std::to_string(i + 1) + "/" + std::to_string(parts.size()) + "）");
            const std::string body =
                group_part_body(c.platform, part, GroupSignature{"1765958400000", std::string(44, 's')});
            // For WeCom the limit applies to the decoded content in bytes. For the others it
            // applies to the whole serialized body, including escaping and a 44-character sign.
            const std::size_t measured = c.platform == GroupPlatform::Wecom
                                             ? Json::parse(body)["markdown_v2"]["content"].get<std::string>().size()
                                             : body.size();
            EXPECT_LE(measured, c.limit) << group_platform_name(c.platform) << " part " << i + 1;
            // A piece of the table starts with its header, so it renders as a table.
            const auto rows = table_rows(part.markdown);
            if (!rows.empty()) {
                // Every part that carries rows must repeat the header and alignment row directly
                // before its first data row.
                EXPECT_NE(part.markdown.find("| 菜品 | 销量 | 毛利率 |\n|---|---:|---:|\n| 招牌"), std::string::npos)
                    << "part " << i + 1;
            }
            rows_sent.insert(rows_sent.end(), rows.begin(), rows.end());
        }
        // Joined in order, the rows sent must equal the source rows, so no row is dropped,
        // duplicated or cut.
        EXPECT_EQ(rows_sent, table_rows(answer)) << group_platform_name(c.platform);
        EXPECT_TRUE(parts.front().markdown.starts_with("## 本周菜品分析\n\n这是第一段"));
        EXPECT_TRUE(parts.back().markdown.ends_with("最后一段：下周把 \"问题菜\" 换掉。"));
    }
}

TEST(MarkdownSplit, CutsOnlyAnOverlongLineAndKeepsCodeFences) {
    // Cost is counted in bytes, so a Chinese character costs 3 in UTF-8.
    const TextCost bytes = [](std::string_view text) { return text.size(); };
    // One line longer than the budget: cut between characters, never inside one.
    const std::string line(30, 'a');
    const std::string chinese = "红烧肉" + line;
    // "红烧肉" plus 30 letters is 39 bytes. Every piece must stay valid UTF-8 and the pieces must
    // join back exactly, so no separator is added.
    const auto cut = split_markdown(chinese, 10, bytes);
    std::string joined;
    for (const auto& piece : cut) {
        EXPECT_LE(piece.size(), 10u);
        EXPECT_TRUE(is_valid_utf8(piece)) << piece;
        joined += piece;
    }
    EXPECT_EQ(joined, chinese);

    const std::string code = "```sql\nselect 1;\nselect 2;\nselect 3;\n```";
    // One statement with its fences is 7 + 10 + 3 = 20 bytes, and two would be 30, which is over
    // 24. Each statement therefore gets its own piece with the fence reopened and closed.
    const auto pieces = split_markdown(code, 24, bytes);
    ASSERT_EQ(pieces.size(), 3u);
    for (const auto& piece : pieces) {
        EXPECT_TRUE(piece.starts_with("```sql\nselect ")) << piece;
        EXPECT_TRUE(piece.ends_with("\n```")) << piece;
    }

    // Paragraphs are packed together while they fit.
    EXPECT_EQ(split_markdown("one\n\ntwo\n\n\n\nthree", 10, bytes), (std::vector<std::string>{"one\n\ntwo", "three"}));
}

TEST(SendPacer, KeepsEachRobotWithinItsRatesAndNeverDrops) {
    SendPacer pacer;
    const auto wecom = group_send_rates(GroupPlatform::Wecom);
    std::vector<std::chrono::milliseconds> waits;
    // The pacer never refuses a send. It returns how long to wait, and the slot is already booked,
    // so each call pushes later calls further out.
    for (int i = 0; i < 42; ++i) waits.push_back(pacer.reserve("robot", wecom, kNow));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(waits[i], 0ms) << i;
    // The waits show a window of 20 sends per minute: the second twenty wait 60s, and the 41st
    // waits 120s.
    for (int i = 20; i < 40; ++i) EXPECT_EQ(waits[i], 60s) << i;
    EXPECT_EQ(waits[40], 120s);
    // Another robot has its own pace; time passing frees the slots.
    EXPECT_EQ(pacer.reserve("other", wecom, kNow), 0ms);
    // Ten minutes later the earlier bookings no longer hold this robot back.
    EXPECT_EQ(pacer.reserve("robot", wecom, kNow + 10min), 0ms);

    const auto feishu = group_send_rates(GroupPlatform::Feishu);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pacer.reserve("bot", feishu, kNow), 0ms);
    // Feishu allows five sends at once, and the sixth waits one second.
    EXPECT_EQ(pacer.reserve("bot", feishu, kNow), 1s);
    // Forgetting removes the robot's bookings, so it starts with no wait.
    pacer.forget("bot");
    EXPECT_EQ(pacer.reserve("bot", feishu, kNow), 0ms);
}

}  // namespace
}  // namespace koripan
