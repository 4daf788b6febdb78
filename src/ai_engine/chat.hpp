// The two chat commands. `chat_stream` shows its progress as stream events
// with fixed pauses and returns the answer; `chat` answers without events.
#pragma once

#include <string>

#include "ai_engine/chat_types.hpp"
#include "ai_engine/endpoints.hpp"
#include "ai_engine/owner_data.hpp"
#include "ai_engine/running_questions.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"
#include "ipc/command_surface.hpp"
#include "learning/learning_state.hpp"

namespace koripan::ai_engine {

// `owner` gives the signed-in owner's store profile (a prompt section) and
// attached files. `questions` lists the run while it lasts, so `cancel_chat` can stop it.
// With `stream_answer`, the provider request starts before the scripted steps
// and the answer arrives in chunks. A stopped question ends with its text so
// far (a last chunk marked `stopped`, then "done") and returns that text.
// Fails before any event when nobody is logged in or a lock is poisoned; a
// provider failure ends the run after the synthesis step, without the answer
// events.
asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, Guarded<learning::LearningSlot>& learning,
                                                 EndpointRegistry& endpoints, RunningQuestions& questions,
                                                 OwnerData owner, ChatRequest request);

asio::awaitable<Result<ChatReply>> chat(CommandContext& context, Guarded<learning::LearningSlot>& learning,
                                        EndpointRegistry& endpoints, OwnerData owner, ChatRequest request);

}  // namespace koripan::ai_engine
