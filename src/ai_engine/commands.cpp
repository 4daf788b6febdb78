#include "ai_engine/commands.hpp"

#include "ai_engine/chat.hpp"
#include "ai_engine/chat_types.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/running_questions.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::ai_engine {

namespace {

// What the chat commands share; lives as long as the commands that hold it.
struct ChatServices {
    Guarded<learning::LearningSlot>& learning;
    std::shared_ptr<EndpointRegistry> endpoints;
    std::shared_ptr<history::HistoryService> history;
    RunningQuestions questions;

    OwnerData owner() const { return OwnerData{history.get()}; }
};

// Coroutines get what they use as parameters: a capturing lambda that is
// itself a coroutine would leave it in a closure that may be gone before it
// resumes.
asio::awaitable<CommandResult> run_chat_stream(std::shared_ptr<ChatServices> services, CommandArgs args,
                                               CommandContext& context) {
    auto request = args.record("request", decode_chat_request);
    if (!request) co_return std::move(request).take_error();
    auto answer = co_await chat_stream(context, services->learning, *services->endpoints, services->questions,
                                       services->owner(), std::move(*request));
    if (!answer) co_return std::move(answer).take_error();
    co_return Json(std::move(*answer));
}

asio::awaitable<CommandResult> run_chat(std::shared_ptr<ChatServices> services, CommandArgs args,
                                        CommandContext& context) {
    auto request = args.record("request", decode_chat_request);
    if (!request) co_return std::move(request).take_error();
    auto reply = co_await chat(context, services->learning, *services->endpoints, services->owner(),
                               std::move(*request));
    if (!reply) co_return std::move(reply).take_error();
    co_return to_json(*reply);
}

}  // namespace

void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
                       std::shared_ptr<EndpointRegistry> endpoints, std::shared_ptr<history::HistoryService> history) {
    auto services = std::make_shared<ChatServices>(learning, endpoints, std::move(history));
    surface.add_async("chat_stream", [services](CommandArgs args, CommandContext& context) {
        return run_chat_stream(services, std::move(args), context);
    });
    surface.add_async("chat", [services](CommandArgs args, CommandContext& context) {
        return run_chat(services, std::move(args), context);
    });
    // Without `requestId`, every running question stops. Answers how many did.
    surface.add_sync("cancel_chat", [services](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto request_id = args.optional_string("requestId");
        if (!request_id) return std::move(request_id).take_error();
        return Json(services->questions.stop(*request_id));
    });
    register_endpoint_commands(surface, std::move(endpoints));
}

}  // namespace koripan::ai_engine
