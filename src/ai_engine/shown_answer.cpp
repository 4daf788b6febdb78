#include "ai_engine/shown_answer.hpp"

#include <algorithm>
#include <string_view>

#include "ai_engine/stream_steps.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

Json usage_json(const StreamUsage& usage) {
    Json object = Json::object();
    object["prompt_tokens"] = usage.prompt_tokens;
    object["completion_tokens"] = usage.completion_tokens;
    object["total_tokens"] = usage.total_tokens;
    return object;
}

}  // namespace

void ShownAnswer::take(const StreamProgress& tail) {
    content_ += tail.content;
    round_content_ += tail.content.size();
    if (!tail.reasoning.empty()) {
        if (round_reasoning_ == 0) {
            if (!reasoning_.empty()) append_reasoning(reasoning_, "\n\n");
            round_reasoning_start_ = reasoning_.size();
        }
        append_reasoning(reasoning_, tail.reasoning);
        round_reasoning_ += tail.reasoning.size();
    }
    if (tail.usage) usage_ = tail.usage;
}

std::string ShownAnswer::round_reasoning() const {
    return reasoning_.substr(std::min(round_reasoning_start_, reasoning_.size()));
}

Json ShownAnswer::delta_event() {
    Json event = Json::object();
    event["event_type"] = "content_chunk";
    event["finished"] = false;
    if (content_.size() != content_sent_) {
        const std::string_view added = std::string_view(content_).substr(content_sent_);
        event["offset"] = content_units_;
        event["delta"] = added;
        content_units_ += utf16_length(added);
        content_sent_ = content_.size();
    }
    if (reasoning_.size() != reasoning_sent_) {
        const std::string_view added = std::string_view(reasoning_).substr(reasoning_sent_);
        event["reasoning_offset"] = reasoning_units_;
        event["reasoning_delta"] = added;
        reasoning_units_ += utf16_length(added);
        reasoning_sent_ = reasoning_.size();
    }
    return event;
}

Json ShownAnswer::final_event(const std::vector<std::string>& used_tools, bool stopped,
                              const std::optional<std::string>& cut) const {
    Json event = content_event(content_, false);
    if (!reasoning_.empty()) event["reasoning"] = reasoning_;
    if (const auto usage = total_usage()) event["usage"] = usage_json(*usage);
    if (!used_tools.empty()) event["tools_used"] = used_tools;
    if (stopped) event["stopped"] = true;
    if (cut) event["cut"] = *cut;
    return event;
}

void ShownAnswer::next_request() {
    earlier_usage_ = total_usage();
    usage_.reset();
    content_.clear();
    content_sent_ = 0;
    content_units_ = 0;
    round_content_ = 0;
    round_reasoning_ = 0;
}

std::optional<StreamUsage> ShownAnswer::total_usage() const {
    if (!earlier_usage_) return usage_;
    StreamUsage sum = *earlier_usage_;
    if (usage_) {
        sum.prompt_tokens += usage_->prompt_tokens;
        sum.completion_tokens += usage_->completion_tokens;
        sum.total_tokens += usage_->total_tokens;
    }
    return sum;
}

}  // namespace koripan::ai_engine
