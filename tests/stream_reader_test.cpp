// The reader of streamed answers over recorded provider streams, fed whole,
// byte by byte (cutting every UTF-8 sequence) and in uneven pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "ai_engine/stream_reader.hpp"
#include "common/utf8.hpp"

namespace {

using koripan::ai_engine::CompletionStreamReader;
using koripan::ai_engine::StreamUsage;

const std::string kStreams = std::string(KORIPAN_SOURCE_DIR) + "/tests/fixtures/streams/";

std::string read_fixture(const std::string& name) {
    std::ifstream file(kStreams + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

enum class Cut { Whole, EveryByte, UnevenPieces };

CompletionStreamReader read(const std::string& body, Cut cut) {
    CompletionStreamReader reader;
    if (cut == Cut::Whole) {
        reader.feed(body);
    } else if (cut == Cut::EveryByte) {
        for (char byte : body) reader.feed(std::string_view(&byte, 1));
    } else {
        std::mt19937 random(7);
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t length = std::min<std::size_t>(body.size() - at, 1 + random() % 23);
            reader.feed(std::string_view(body).substr(at, length));
            at += length;
        }
    }
    reader.finish();
    return reader;
}

// Reads a recorded stream every way it can be cut and checks each reading.
template <typename Check>
void read_every_way(const char* fixture, const Check& check) {
    const std::string body = read_fixture(fixture);
    ASSERT_FALSE(body.empty()) << fixture;
    for (Cut cut : {Cut::Whole, Cut::EveryByte, Cut::UnevenPieces}) {
        SCOPED_TRACE(std::string(fixture) + " cut " + std::to_string(static_cast<int>(cut)));
        check(read(body, cut));
    }
}

struct Expected {
    const char* fixture;
    std::string content;
    std::string reasoning;
    std::optional<StreamUsage> usage;
    std::optional<std::string> finish_reason;
    std::optional<std::string> error;
    bool done;
};

TEST(StreamReader, RecordedProviderStreamsReadTheSameHoweverTheyAreCut) {
    const std::vector<Expected> cases{
        // keep-alive comments while queued, reasoning first, usage in the last choice chunk
        {"deepseek_reasoner.sse", "毛利率 = (售价 − 成本) ÷ 售价 🦞", "用户问毛利率，先算成本占比。",
         StreamUsage{1203, 58, 1261}, "stop", std::nullopt, true},
        // CRLF line ends, "usage": null on every chunk, then a usage chunk with no choices
        {"dashscope_qwen.sse", "你好！我是通义千问", "", StreamUsage{22, 9, 31}, "stop", std::nullopt, true},
        // usage on every chunk: the last one counts
        {"siliconflow_qwen3.sse", "建议先做外卖", "想一想", StreamUsage{30, 5, 35}, "stop", std::nullopt, true},
        // the provider's error object after the answer had begun
        {"error_mid_stream.sse", "开头", "", std::nullopt, std::nullopt,
         "Output data may contain inappropriate content.", false},
        // the connection is cut inside a chunk: the half chunk is not read
        {"cut_connection.sse", "半句", "", std::nullopt, std::nullopt, std::nullopt, false},
        {"length_without_content.sse", "", "思考很长", StreamUsage{10, 4096, 4106}, "length", std::nullopt, true},
        // a provider that ignores "stream": the whole completion in one JSON body
        {"not_streamed.json", "先看人流，再看租金", "选址两要素", StreamUsage{40, 9, 49}, "stop", std::nullopt, true},
        // the same from a relay that pretty-prints it, brackets and quotes inside the text
        {"not_streamed_pretty.json", "按 {售价 = 成本 ÷ 成本率} 算：\n10 ÷ 30% ≈ 33.3 元，\"定价\"取 33 元}]",
         "成本率 30%，先求售价", StreamUsage{40, 21, 61}, "stop", std::nullopt, true},
        // a pretty-printed error answer
        {"error_pretty.json", "", "", std::nullopt, std::nullopt,
         "Authentication Fails, Your api key: ****abcd is invalid", false},
    };
    for (const auto& expected : cases) {
        read_every_way(expected.fixture, [&expected](const CompletionStreamReader& reader) {
            EXPECT_EQ(reader.content(), expected.content);
            EXPECT_EQ(reader.reasoning(), expected.reasoning);
            ASSERT_EQ(reader.usage().has_value(), expected.usage.has_value());
            if (expected.usage) {
                EXPECT_EQ(reader.usage()->prompt_tokens, expected.usage->prompt_tokens);
                EXPECT_EQ(reader.usage()->completion_tokens, expected.usage->completion_tokens);
                EXPECT_EQ(reader.usage()->total_tokens, expected.usage->total_tokens);
            }
            EXPECT_EQ(reader.finish_reason(), expected.finish_reason);
            EXPECT_EQ(reader.error(), expected.error);
            EXPECT_EQ(reader.done(), expected.done);
            EXPECT_TRUE(reader.received_chunk());
        });
    }
}

TEST(StreamReader, ToolCallsAreJoinedHoweverTheStreamIsCut) {
    struct Case {
        const char* fixture;
        std::string content;
        std::string calls;  // id|name|arguments per call
    };
    // In the providers' shapes: DashScope repeats "id":"" and ends with an
    // empty function object; DeepSeek sends null ids and names, two calls.
    const std::vector<Case> cases{
        {"dashscope_tool_call.sse", "",
         R"([call_5e2a71c0b3d94f0c8a11e2|cost-calculator|{"food_cost": 12, "target_margin": 30}])"},
        {"deepseek_tool_calls.sse", "我来算一下。",
         R"([call_00_Qm8rV3xT9bLk2WnZ4yHs|breakeven|{"fixed_cost": 60000, "avg_check": 75}])"
         R"([call_01_Jp4sN7cQ1dFx8GhR0aUe|rent-roi|{"monthly_rent": 20000, "expected_revenue": 180000}])"},
    };
    for (const auto& expected : cases) {
        read_every_way(expected.fixture, [&expected](const CompletionStreamReader& reader) {
            EXPECT_EQ(reader.content(), expected.content);
            EXPECT_EQ(reader.finish_reason(), "tool_calls");
            EXPECT_TRUE(reader.done());
            std::string calls;
            for (const auto& call : reader.tool_calls().calls()) {
                calls += "[" + call.id + "|" + call.name + "|" + call.arguments + "]";
            }
            EXPECT_EQ(calls, expected.calls);
        });
    }
    // A provider that ignores "stream" sends the calls in the whole message.
    CompletionStreamReader whole;
    whole.feed(R"({"choices":[{"message":{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
               R"("function":{"name":"rent-roi","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})");
    whole.finish();
    ASSERT_EQ(whole.tool_calls().calls().size(), 1u);
    EXPECT_EQ(whole.tool_calls().calls()[0].name, "rent-roi");
}

TEST(StreamReader, KeepAlivesCommentsAndOtherFieldsCarryNothing) {
    CompletionStreamReader reader;
    reader.feed(": keep-alive\n\n\r\n: ping\nevent: message\nid: 7\nretry: 100\ndata:\ndata: not json\n\n");
    EXPECT_FALSE(reader.received_chunk());
    EXPECT_TRUE(reader.content().empty());
    EXPECT_FALSE(reader.done());
    EXPECT_FALSE(reader.error());
}

TEST(StreamReader, ReadsNothingAfterDoneOrAnError) {
    CompletionStreamReader done;
    done.feed("data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: [DONE]\n");
    done.feed("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n");
    EXPECT_EQ(done.content(), "a");
    EXPECT_TRUE(done.done());

    // An error answer without SSE framing (a proxy in front of the provider),
    // in both shapes providers use.
    for (const char* body : {R"({"error":{"message":"Invalid token","type":"auth"}})",
                             R"({"code":50505,"message":"Invalid token","data":null})"}) {
        CompletionStreamReader failed;
        failed.feed(std::string(body) + "\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n");
        EXPECT_EQ(failed.error(), "Invalid token") << body;
        EXPECT_TRUE(failed.content().empty()) << body;
    }
}

}  // namespace

namespace {

std::string reasoning_chunk(const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"" + text + "\"}}]}\n\n";
}

}  // namespace

TEST(StreamReader, ReasoningIsKeptUpToOneMegabyteWithANoteAndStillCountsAsProgress) {
    using koripan::ai_engine::kMaxReasoningBytes;
    using koripan::ai_engine::kReasoningCutNote;
    CompletionStreamReader reader;
    // 3 MB of reasoning in pieces of 3-byte characters, so the limit falls inside one.
    const std::string piece = std::string(4000, 'x') + "想";
    std::size_t sent = 0;
    while (sent < 3 * kMaxReasoningBytes) {
        reader.feed(reasoning_chunk(piece));
        sent += piece.size();
    }
    reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"答\"}}]}\n\ndata: [DONE]\n\n");
    const std::string& kept = reader.reasoning();
    ASSERT_TRUE(kept.ends_with(kReasoningCutNote));
    const std::string_view thought = std::string_view(kept).substr(0, kept.size() - kReasoningCutNote.size());
    EXPECT_LE(thought.size(), kMaxReasoningBytes);
    EXPECT_GT(thought.size(), kMaxReasoningBytes - 4);
    EXPECT_TRUE(koripan::is_valid_utf8(kept));
    EXPECT_EQ(kept.find(kReasoningCutNote), thought.size()) << "the note is added once";
    EXPECT_EQ(reader.content(), "答");
    EXPECT_EQ(reader.answer_bytes_received(), sent + std::string("答").size());

    // Keep-alive lines are no progress.
    CompletionStreamReader quiet;
    quiet.feed(": keep-alive\n\n: keep-alive\n\n");
    EXPECT_EQ(quiet.answer_bytes_received(), 0u);
}
