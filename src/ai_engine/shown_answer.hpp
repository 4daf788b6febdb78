// What the owner is shown of a streamed answer, built up from the provider's
// pieces, and how much of it the stream events have carried. Events carry
// what is new with its offset (in UTF-16 code units, as the page counts), so
// a long answer costs its own length on the wire, not its length squared; the
// last one carries the whole answer for callers that read only it.
//
// Not thread-safe: one per question, used by its coroutine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ai_engine/provider_stream.hpp"
#include "common/json.hpp"

namespace koripan::ai_engine {

class ShownAnswer {
public:
    // Takes in the pieces of the current request that arrived since the last call.
    void take(const StreamProgress& tail);
    // Where the current request's pieces not yet taken begin.
    std::size_t content_taken() const { return round_content_; }
    std::size_t reasoning_taken() const { return round_reasoning_; }

    const std::string& content() const { return content_; }
    void set_content(std::string text) { content_ = std::move(text); }
    // The reasoning of the current request (after the earlier ones').
    std::string round_reasoning() const;

    bool has_news() const { return content_.size() != content_sent_ || reasoning_.size() != reasoning_sent_; }
    // A "content_chunk" with what is new since the last one: `offset` and
    // `delta` for the text, `reasoning_offset` and `reasoning_delta`.
    Json delta_event();
    // The last "content_chunk": the whole answer and reasoning, the usage of
    // every request, the calculators the answer used, and whether it was
    // stopped or cut short (why).
    Json final_event(const std::vector<std::string>& used_tools, bool stopped,
                     const std::optional<std::string>& cut) const;

    // A next request of the same answer starts: its text replaces this one's
    // (the page sees a delta at offset 0); its reasoning follows this one's.
    void next_request();

private:
    std::optional<StreamUsage> total_usage() const;

    std::string content_;    // of the current request
    std::string reasoning_;  // of every request so far, within kMaxReasoningBytes
    std::size_t content_sent_ = 0, content_units_ = 0;
    std::size_t reasoning_sent_ = 0, reasoning_units_ = 0;
    std::size_t round_content_ = 0, round_reasoning_ = 0;
    std::size_t round_reasoning_start_ = 0;
    std::optional<StreamUsage> usage_;
    std::optional<StreamUsage> earlier_usage_;
};

}  // namespace koripan::ai_engine
