// Registers this module's commands on the command surface.
#pragma once

#include <memory>

#include "common/guarded.hpp"
#include "history/history_service.hpp"
#include "learning/learning_state.hpp"

namespace koripan {
class CommandSurface;
}

namespace koripan::ai_engine {

class EndpointRegistry;

// `chat_stream`, `chat`, `cancel_chat`, `replay_chat_events` and the endpoint commands, over one set
// of endpoints. The chat commands read learned rules and memories from
// `learning`, which must outlive the surface, and the owner's store profile
// and attachments from `history` when given.
void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
                       std::shared_ptr<EndpointRegistry> endpoints,
                       std::shared_ptr<history::HistoryService> history = nullptr);

}  // namespace koripan::ai_engine
