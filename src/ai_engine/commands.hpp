// Registers this module's commands on the command surface.
#pragma once

#include <memory>

namespace koripan {
class CommandSurface;
}

namespace koripan::ai_engine {

class EndpointRegistry;

// The chat commands and the endpoint commands, over one set of endpoints.
void register_commands(CommandSurface& surface, std::shared_ptr<EndpointRegistry> endpoints);

}  // namespace koripan::ai_engine
