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
    auto reply =
        co_await chat(context, services->learning, *services->endpoints, services->owner(), std::move(*request));
    if (!reply) co_return std::move(reply).take_error();
    co_return to_json(*reply);
}

}  // namespace

void register_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
                       std::shared_ptr<EndpointRegistry> endpoints, std::shared_ptr<history::HistoryService> history) {
    auto services = std::make_shared<ChatServices>(learning, endpoints, std::move(history));
    surface.add_async("chat_stream", {"request"}, [services](CommandArgs args, CommandContext& context) {
        return run_chat_stream(services, std::move(args), context);
    });
    surface.add_async("chat", {"request"}, [services](CommandArgs args, CommandContext& context) {
        return run_chat(services, std::move(args), context);
    });
    // Without `requestId`, every running question stops. Answers how many did.
    surface.add_sync("cancel_chat", {"requestId"},
                     [services](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto request_id = args.optional_string("requestId");
                         if (!request_id) return std::move(request_id).take_error();
                         return Json(services->questions.stop(*request_id));
                     });
    // The events of a question numbered after `afterSeq`, for a page whose
    // event stream was cut: {events, complete}; complete is false when some
    // are no longer kept (the command's own answer still holds the text).
    surface.add_sync("replay_chat_events", {"requestId", "afterSeq"},
                     [services](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto request_id = args.string("requestId");
                         if (!request_id) return std::move(request_id).take_error();
                         auto after = args.optional_int64("afterSeq", 0);
                         if (!after) return std::move(after).take_error();
                         Json answer = Json::object();
                         const auto replay = services->questions.replay(*request_id, *after);
                         answer["events"] = replay ? Json(replay->events) : Json::array();
                         answer["complete"] = replay && replay->complete;
                         return answer;
                     });
    register_endpoint_commands(surface, std::move(endpoints));
}

}  // namespace koripan::ai_engine
