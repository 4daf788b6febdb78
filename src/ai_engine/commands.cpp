#include "ai_engine/commands.hpp"

#include "ai_engine/chat.hpp"
#include "ai_engine/chat_types.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::ai_engine {

void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning) {
    // Shared by the commands of this surface; lives as long as they do.
    auto questions = std::make_shared<RunningQuestions>();
    surface.add_async("chat_stream", [&learning, questions](CommandArgs args,
                                                            CommandContext& context) -> asio::awaitable<CommandResult> {
        auto request = args.record("request", decode_chat_request);
        if (!request) co_return std::move(request).take_error();
        auto answer = co_await chat_stream(context, learning, *questions, std::move(*request));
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
    // Without `requestId`, every running question stops. Answers how many did.
    surface.add_sync("cancel_chat", [questions](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto request_id = args.optional_string("requestId");
        if (!request_id) return std::move(request_id).take_error();
        return Json(questions->stop(*request_id));
    });
}

}  // namespace koripan::ai_engine
