// The argument and result records of the chat commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::ai_engine {

inline constexpr const char* kDefaultModelId = "deepseek-v3";

// One turn of the conversation as the page sends it. Only `role` and
// `content` go to the provider; the rest is accepted and not used.
struct ChatMessage {
    std::string role;
    std::string content;
    std::optional<std::string> timestamp;
    std::optional<std::string> skill_name;
    std::optional<std::int64_t> tokens_used;
    // Ids of the files the message carried (`attachments`); an earlier
    // message's go to the model as one summary line each.
    std::vector<std::string> attachments;
};

struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::optional<std::string> model;
    std::optional<double> temperature;
    std::optional<std::int32_t> max_tokens;
    std::optional<std::string> use_skill;
    std::optional<bool> stream;  // accepted and ignored
    // Id of the expert whose conversation this is ("m2-menu"); absent for a plain chat.
    std::optional<std::string> expert;
    // The answer streams in as the provider writes it, and the provider
    // request starts before the scripted steps.
    std::optional<bool> stream_answer;
    // Sent as `requestId`; every event of the question carries it as `request_id`.
    std::optional<std::string> request_id;
    // Ids of the files attached to the question (add_attachment), at most five.
    std::vector<std::string> attachments;

    // The model id after defaulting ("deepseek-v3" when absent).
    std::string model_id() const { return model.value_or(kDefaultModelId); }
    // The content of the last message; empty when there are no messages.
    const std::string& question() const;
};

// The result of the `chat` command.
struct ChatReply {
    std::string content;
    std::string model;
    std::int64_t tokens_used = 0;
    std::optional<std::string> skill_applied;
};

// Decodes the `request` record; errors are those of the record decoders
// ("missing field `messages`", "invalid type: ...").
Result<ChatRequest> decode_chat_request(const Json& object);

Json to_json(const ChatReply& reply);

}  // namespace koripan::ai_engine
