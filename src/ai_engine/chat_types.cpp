#include "ai_engine/chat_types.hpp"

#include "common/decode.hpp"

namespace koripan::ai_engine {

namespace {

// A list of attachment ids; absent or null is none.
Result<std::vector<std::string>> attachment_ids(const Json& object) {
    std::vector<std::string> ids;
    const auto list = object.find("attachments");
    if (list == object.end() || list->is_null()) return ids;
    if (!list->is_array()) return decode::invalid_type(*list, "a sequence");
    for (const Json& id : *list) {
        auto text = decode::as_string(id);
        if (!text) return std::move(text).take_error();
        ids.push_back(std::move(*text));
    }
    return ids;
}

Result<ChatMessage> decode_chat_message(const Json& value) {
    if (auto object = decode::expect_object(value); !object) return std::move(object).take_error();
    ChatMessage message;
    auto role = decode::string_field(value, "role");
    if (!role) return std::move(role).take_error();
    message.role = std::move(*role);
    auto content = decode::string_field(value, "content");
    if (!content) return std::move(content).take_error();
    message.content = std::move(*content);
    auto timestamp = decode::optional_string_field(value, "timestamp");
    if (!timestamp) return std::move(timestamp).take_error();
    message.timestamp = std::move(*timestamp);
    auto skill_name = decode::optional_string_field(value, "skill_name");
    if (!skill_name) return std::move(skill_name).take_error();
    message.skill_name = std::move(*skill_name);
    auto tokens_used = decode::optional_int64_field(value, "tokens_used");
    if (!tokens_used) return std::move(tokens_used).take_error();
    message.tokens_used = *tokens_used;
    auto attachments = attachment_ids(value);
    if (!attachments) return std::move(attachments).take_error();
    message.attachments = std::move(*attachments);
    return message;
}

}  // namespace

const std::string& ChatRequest::question() const {
    static const std::string kNoQuestion;
    return messages.empty() ? kNoQuestion : messages.back().content;
}

Result<ChatRequest> decode_chat_request(const Json& object) {
    ChatRequest request;
    const auto messages = object.find("messages");
    if (messages == object.end()) return decode::missing_field("messages");
    if (!messages->is_array()) return decode::invalid_type(*messages, "a sequence");
    request.messages.reserve(messages->size());
    for (const Json& element : *messages) {
        auto message = decode_chat_message(element);
        if (!message) return std::move(message).take_error();
        request.messages.push_back(std::move(*message));
    }
    auto model = decode::optional_string_field(object, "model");
    if (!model) return std::move(model).take_error();
    request.model = std::move(*model);
    auto temperature = decode::optional_number_field(object, "temperature");
    if (!temperature) return std::move(temperature).take_error();
    request.temperature = *temperature;
    auto max_tokens = decode::optional_int32_field(object, "max_tokens");
    if (!max_tokens) return std::move(max_tokens).take_error();
    request.max_tokens = *max_tokens;
    auto use_skill = decode::optional_string_field(object, "use_skill");
    if (!use_skill) return std::move(use_skill).take_error();
    request.use_skill = std::move(*use_skill);
    auto stream = decode::optional_bool_field(object, "stream");
    if (!stream) return std::move(stream).take_error();
    request.stream = *stream;
    auto expert = decode::optional_string_field(object, "expert");
    if (!expert) return std::move(expert).take_error();
    request.expert = std::move(*expert);
    auto stream_answer = decode::optional_bool_field(object, "stream_answer");
    if (!stream_answer) return std::move(stream_answer).take_error();
    request.stream_answer = *stream_answer;
    auto request_id = decode::optional_string_field(object, "requestId");
    if (!request_id) return std::move(request_id).take_error();
    request.request_id = std::move(*request_id);
    auto attachments = attachment_ids(object);
    if (!attachments) return std::move(attachments).take_error();
    request.attachments = std::move(*attachments);
    return request;
}

Json to_json(const ChatReply& reply) {
    Json object = Json::object();
    object["content"] = reply.content;
    object["model"] = reply.model;
    object["tokens_used"] = reply.tokens_used;
    object["skill_applied"] = reply.skill_applied ? Json(*reply.skill_applied) : Json(nullptr);
    return object;
}

}  // namespace koripan::ai_engine
