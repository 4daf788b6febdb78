// The endpoint commands of the settings page: `list_endpoints`,
// `save_endpoint` (`request`), `delete_endpoint` (`id`), `test_endpoint`
// (`id`, optional `request`: a key, address or model to try before it is
// saved), `list_models` (`id`: the provider's models as [{id}], kept for the
// run) and `take_endpoints_notice` (what to tell the owner once about the
// settings file, or null). All of them wait on the keyring or the network, so
// they run on the blocking pool; none of them ever answers with a key.
#pragma once

#include <memory>
#include <string>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoints.hpp"
#include "common/asio.hpp"
#include "common/http_client.hpp"

namespace koripan {
class CommandSurface;
struct CommandContext;
}  // namespace koripan

namespace koripan::ai_engine {

// The Chinese line of a connection test that reached no answer or a failing one.
std::string connection_failure_message(const CompletionFailure& failure);

// A real chat-completion call of one token; answers {ok, status, url, latencyMs, message}.
asio::awaitable<Json> test_connection(http::Client& client, ProviderRoute route);

// The route for a question's model id, found on the blocking pool; a model
// no endpoint serves gives a route with an empty key (the offline reply).
asio::awaitable<Result<ProviderRoute>> route_for_question(CommandContext& context, EndpointRegistry& endpoints,
                                                          const std::string& model_id);

void register_endpoint_commands(CommandSurface& surface, std::shared_ptr<EndpointRegistry> endpoints);

}  // namespace koripan::ai_engine
