// Reads a streamed chat-completion answer (server-sent events in the
// OpenAI-compatible shape) incrementally from raw bytes, as they arrive, in
// pieces cut anywhere (inside a line, inside a UTF-8 sequence).
//
// Understood: `data:` lines holding one JSON chunk, `data: [DONE]`, comment
// lines (`: keep-alive`), blank lines, other SSE fields (ignored),
// `choices[0].delta.content`, `.reasoning_content` and `.tool_calls` (joined
// per call), `finish_reason`, a
// `usage` object (in the last chunk or in every chunk: the last one wins), and
// an error object sent inside the stream instead of a chunk; also a JSON body
// without SSE framing from a provider or relay that does not stream (a whole
// completion with `choices[0].message`, or an error), on one line or
// pretty-printed over many. Such a body is kept until its object closes, up
// to kMaxJsonBodyBytes; a longer one is skipped.
//
// Pure: no I/O, no clock. Not thread-safe; one reader per transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_engine/tool_calls.hpp"

namespace koripan::ai_engine {

struct StreamUsage {
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t total_tokens = 0;
};

// As much as the HTTP client lets a successful answer carry.
inline constexpr std::size_t kMaxJsonBodyBytes = 16 * 1024 * 1024;

// The reasoning kept of one answer: a model may think aloud for many
// megabytes, which nobody reads and every page would have to hold. Past this
// the rest is dropped and the note ends the kept part.
inline constexpr std::size_t kMaxReasoningBytes = 1024 * 1024;
inline constexpr std::string_view kReasoningCutNote = "\n\n……（思考过程超过 1 MB，后面的部分没有保留）";

// Appends `piece` to `reasoning` within kMaxReasoningBytes (never splitting a
// character); the note is added once, when something is first dropped.
void append_reasoning(std::string& reasoning, std::string_view piece);

class CompletionStreamReader {
public:
    // Takes the next bytes of the body. After [DONE] or an error, the rest is ignored.
    void feed(std::string_view bytes);
    // The body has ended: a last line without its line feed is read as well.
    void finish();

    const std::string& content() const { return content_; }
    // At most kMaxReasoningBytes and the note (see append_reasoning).
    const std::string& reasoning() const { return reasoning_; }
    // Bytes of answer text, reasoning and tool calls received, counting what
    // was not kept: whether the model is still producing anything.
    std::size_t answer_bytes_received() const { return answer_bytes_received_; }
    // The tool calls the model asked for so far (complete once done()).
    const ToolCallAssembler& tool_calls() const { return tool_calls_; }
    const std::optional<StreamUsage>& usage() const { return usage_; }
    const std::optional<std::string>& finish_reason() const { return finish_reason_; }
    // The provider's message when it sent an error object inside the stream.
    const std::optional<std::string>& error() const { return error_; }
    // `data: [DONE]` or a whole completion arrived: the answer is complete.
    bool done() const { return done_; }
    // Whether any chunk (or error) was read; keep-alive lines do not count.
    bool received_chunk() const { return received_chunk_; }
    // The body began as a web page ("<!DOCTYPE html>", "<html>") instead of a stream.
    bool web_page() const { return web_page_; }

private:
    void read_line(std::string_view line);
    void read_json(std::string_view text);
    // Takes bytes of an unframed JSON body from `bytes[at]` on, up to the end
    // of its object; answers where the bytes after the object start.
    std::size_t feed_json_body(std::string_view bytes, std::size_t at);

    std::string pending_;  // bytes of a line not yet ended
    bool read_a_line_ = false;
    bool web_page_ = false;
    // An unframed JSON body being collected: nesting depth outside strings.
    struct JsonBody {
        std::string text;
        int depth = 0;
        bool in_string = false;
        bool escaped = false;
        bool too_large = false;
    };
    std::optional<JsonBody> json_body_;
    std::string content_;
    std::string reasoning_;
    ToolCallAssembler tool_calls_;
    std::optional<StreamUsage> usage_;
    std::optional<std::string> finish_reason_;
    std::optional<std::string> error_;
    std::size_t answer_bytes_received_ = 0;
    bool done_ = false;
    bool received_chunk_ = false;
    bool after_carriage_return_ = false;
};

}  // namespace koripan::ai_engine
