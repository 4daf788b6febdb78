#include "ai_engine/commands.hpp"

#include "ai_engine/chat.hpp"
#include "ai_engine/chat_types.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::ai_engine {

namespace {

// Coroutines get what they use as parameters: a capturing lambda that is
// itself a coroutine would leave it in a closure that may be gone before it
// resumes.
asio::awaitable<CommandResult> run_chat_stream(Guarded<learning::LearningSlot>& learning,
                                               std::shared_ptr<EndpointRegistry> endpoints, CommandArgs args,
                                               CommandContext& context) {
    auto request = args.record("request", decode_chat_request);
    if (!request) co_return std::move(request).take_error();
    auto answer = co_await chat_stream(context, learning, *endpoints, std::move(*request));
    if (!answer) co_return std::move(answer).take_error();
    co_return Json(std::move(*answer));
}

asio::awaitable<CommandResult> run_chat(Guarded<learning::LearningSlot>& learning,
                                        std::shared_ptr<EndpointRegistry> endpoints, CommandArgs args,
                                        CommandContext& context) {
    auto request = args.record("request", decode_chat_request);
    if (!request) co_return std::move(request).take_error();
    auto reply = co_await chat(context, learning, *endpoints, std::move(*request));
    if (!reply) co_return std::move(reply).take_error();
    co_return to_json(*reply);
}

}  // namespace

void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
                       std::shared_ptr<EndpointRegistry> endpoints) {
    surface.add_async("chat_stream", [&learning, endpoints](CommandArgs args, CommandContext& context) {
        return run_chat_stream(learning, endpoints, std::move(args), context);
    });
    surface.add_async("chat", [&learning, endpoints](CommandArgs args, CommandContext& context) {
        return run_chat(learning, endpoints, std::move(args), context);
    });
    register_endpoint_commands(surface, std::move(endpoints));
}

}  // namespace koripan::ai_engine
