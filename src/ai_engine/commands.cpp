#include "ai_engine/commands.hpp"

#include "ai_engine/chat.hpp"
#include "ai_engine/chat_types.hpp"
#include "main/command_surface.hpp"

namespace koripan::ai_engine {

void register_commands(CommandSurface& surface, std::shared_ptr<http::Client> http_client) {
    auto services = std::make_shared<ChatServices>();
    services->http = std::move(http_client);
    surface.add_async("chat_stream",
                      [services](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
        auto request = args.record("request", decode_chat_request);
        if (!request) co_return std::move(request).take_error();
        auto answer = co_await chat_stream(context, *services, std::move(*request));
        if (!answer) co_return std::move(answer).take_error();
        co_return Json(std::move(*answer));
    });
    surface.add_async("chat", [](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
        auto request = args.record("request", decode_chat_request);
        if (!request) co_return std::move(request).take_error();
        auto reply = co_await chat(context, std::move(*request));
        if (!reply) co_return std::move(reply).take_error();
        co_return to_json(*reply);
    });
    // Without `requestId`, every running question stops. Answers how many did.
    surface.add_sync("cancel_chat", [services](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto request_id = args.optional_string("requestId");
        if (!request_id) return std::move(request_id).take_error();
        return Json(services->questions.stop(*request_id));
    });
}

}  // namespace koripan::ai_engine
