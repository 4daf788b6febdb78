#include "ai_engine/commands.hpp"

#include "ai_engine/chat.hpp"
#include "ai_engine/chat_types.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::ai_engine {

void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning) {
    surface.add_async("chat_stream", [&learning](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
        auto request = args.record("request", decode_chat_request);
        if (!request) co_return std::move(request).take_error();
        auto answer = co_await chat_stream(context, learning, std::move(*request));
        if (!answer) co_return std::move(answer).take_error();
        co_return Json(std::move(*answer));
    });
    surface.add_async("chat", [&learning](CommandArgs args, CommandContext& context) -> asio::awaitable<CommandResult> {
        auto request = args.record("request", decode_chat_request);
        if (!request) co_return std::move(request).take_error();
        auto reply = co_await chat(context, learning, std::move(*request));
        if (!reply) co_return std::move(reply).take_error();
        co_return to_json(*reply);
    });
}

}  // namespace koripan::ai_engine
