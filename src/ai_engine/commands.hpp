// Registers this module's commands on the command surface.
#pragma once

#include <memory>

namespace koripan {
class CommandSurface;
namespace http {
class Client;
}
}  // namespace koripan

namespace koripan::ai_engine {

// `chat_stream`, `chat` and `cancel_chat`. Streamed answers go out through
// `http_client`; without one, answers are never streamed.
void register_commands(CommandSurface& surface, std::shared_ptr<http::Client> http_client = nullptr);

}  // namespace koripan::ai_engine
