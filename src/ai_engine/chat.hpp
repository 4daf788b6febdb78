// The two chat commands. `chat_stream` shows its progress as stream events
// with fixed pauses and returns the answer; `chat` answers without events.
#pragma once

#include <memory>
#include <string>

#include "ai_engine/chat_types.hpp"
#include "ai_engine/running_questions.hpp"
#include "common/http_client.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"
#include "main/command_surface.hpp"

namespace koripan::ai_engine {

// What the chat commands share across calls: the outgoing HTTP client for
// streamed answers, and the questions running now (for `cancel_chat`).
struct ChatServices {
    std::shared_ptr<http::Client> http;  // none: answers are never streamed
    RunningQuestions questions;
};

// With `stream_answer`, the provider request starts before the scripted steps
// and the answer arrives in chunks. A stopped question ends with its text so
// far (a last chunk marked `stopped`, then "done") and returns that text.
// Fails before any event when nobody is logged in or a lock is poisoned; a
// provider failure ends the run after the synthesis step, without the answer
// events.
asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, ChatServices& services,
                                                 ChatRequest request);

asio::awaitable<Result<ChatReply>> chat(CommandContext& context, ChatRequest request);

}  // namespace koripan::ai_engine
