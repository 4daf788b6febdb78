#include "ai_engine/chat.hpp"

#include <chrono>
#include <optional>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/learning_hooks.hpp"
#include "ai_engine/prompt.hpp"
#include "ai_engine/providers.hpp"
#include "ai_engine/stream_steps.hpp"
#include "skill_manager/routing.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

constexpr double kStreamTemperature = 0.7;
constexpr std::int32_t kStreamMaxTokens = 4096;
constexpr std::size_t kMaxToolCallSteps = 3;
constexpr const char* kNotLoggedIn = "请先登录";
constexpr const char* kOfflineModelSuffix = "[Demo Mode]";
constexpr const char* kNoAnswer = "(none)";

Result<void> require_login(Guarded<AppState>& app_state) {
    auto locked = app_state.lock();
    if (!locked) return std::move(locked).take_error();
    if (!(*locked)->is_authenticated) return make_error(kNotLoggedIn);
    return {};
}

// Whether the learning database is open. It is opened once at start, so
// while it is closed there is no database work to hand to the blocking pool.
Result<bool> learning_is_open(Guarded<LearningSlot>& slot) {
    auto locked = slot.lock();
    if (!locked) return std::move(locked).take_error();
    return static_cast<bool>(**locked);
}

struct Preparation {
    bool learning_open = false;
    std::optional<std::string> rules;
};

// The checks both commands make before any work: login, then the learned rules.
asio::awaitable<Result<Preparation>> check_login_and_read_rules(CommandContext& context,
                                                                Guarded<LearningSlot>& learning) {
    if (auto logged_in = require_login(context.state.app_state); !logged_in) {
        co_return std::move(logged_in).take_error();
    }
    auto open = learning_is_open(learning);
    if (!open) co_return std::move(open).take_error();
    if (!*open) co_return Preparation{};
    auto rules = co_await run_blocking(context.runtime.blocking_executor(),
                                       [&learning] { return read_adaptive_rules(learning); });
    if (!rules) co_return std::move(rules).take_error();
    co_return Preparation{true, std::move(*rules)};
}

std::optional<std::string> join_sections(const std::optional<std::string>& first,
                                         const std::optional<std::string>& second) {
    if (!first) return second;
    if (!second) return first;
    return *first + *second;
}

std::vector<std::string_view> skill_names(const std::vector<skill_manager::RouteEntry>& entries) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.skill);
    return names;
}

void emit(CommandContext& context, const Json& payload) {
    try {
        context.events.emit(kStreamEventName, payload);
    } catch (...) {
        // Progress that cannot be shown must not stop the answer.
    }
}

asio::awaitable<CompletionOutcome> request_completion(CommandContext& context, const ProviderRoute& route,
                                                      const Json& body) {
    const CompletionCall call{route.completions_url(), route.key,
                              body.dump(-1, ' ', false, Json::error_handler_t::replace)};
    auto outcome = co_await run_blocking(context.runtime.blocking_executor(),
                                         [&call] { return post_chat_completion(call); });
    co_return outcome;
}

}  // namespace

asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, Guarded<LearningSlot>& learning,
                                                 ChatRequest request) {
    const std::string model_id = request.model_id();
    auto prepared = co_await check_login_and_read_rules(context, learning);
    if (!prepared) co_return std::move(prepared).take_error();

    const std::string& question = request.question();
    std::optional<std::string> memories;
    if (prepared->learning_open && !question.empty()) {
        memories = co_await run_blocking(context.runtime.blocking_executor(), [&learning, &question] {
            return recall_memory_section(learning, question);
        });
    }

    emit(context, step_event(thinking_start_step()));
    co_await pause_for(200ms);

    emit(context, step_event(analysis_step(recognise_intent(question))));
    co_await pause_for(300ms);

    const auto entries = skill_manager::route_question(question);
    if (!entries.empty()) emit(context, step_event(skill_match_step(entries)));
    for (std::size_t i = 0; i < entries.size() && i < kMaxToolCallSteps; ++i) {
        co_await pause_for(400ms);
        emit(context, step_event(tool_call_step(entries[i])));
    }

    if (needs_calculation(question)) {
        co_await pause_for(400ms);
        emit(context, step_event(calculation_step()));
    }
    co_await pause_for(500ms);
    emit(context, step_event(synthesis_step(entries.size())));

    std::string answer;
    const ProviderRoute route = resolve_provider(context.env, model_id);
    if (route.key.empty()) {
        answer = offline_reply(question, skill_names(entries));
    } else {
        const std::string prompt = build_system_prompt(request.use_skill, join_sections(prepared->rules, memories));
        const Json body =
            build_completion_body(route.model_sent, prompt, request.messages, kStreamTemperature, kStreamMaxTokens);
        auto outcome = co_await request_completion(context, route, body);
        if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
            co_return make_error(stream_error_text(*failure));
        }
        answer = answer_text(std::get<Json>(outcome)).value_or("");
    }

    emit(context, content_event(answer, false));
    co_await pause_for(100ms);
    emit(context, content_event("", true));
    co_return answer;
}

asio::awaitable<Result<ChatReply>> chat(CommandContext& context, Guarded<LearningSlot>& learning,
                                        ChatRequest request) {
    const std::string model_id = request.model_id();
    auto prepared = co_await check_login_and_read_rules(context, learning);
    if (!prepared) co_return std::move(prepared).take_error();

    const std::string& question = request.question();
    const ProviderRoute route = resolve_provider(context.env, model_id);
    if (route.key.empty()) {
        const auto entries = skill_manager::route_question(question);
        co_return ChatReply{offline_reply(question, skill_names(entries)), model_id + kOfflineModelSuffix, 0,
                            request.use_skill};
    }

    const std::string prompt = build_system_prompt(request.use_skill, prepared->rules);
    const Json body = build_completion_body(route.model_sent, prompt, request.messages,
                                            request.temperature.value_or(kStreamTemperature),
                                            request.max_tokens.value_or(kStreamMaxTokens));
    auto outcome = co_await request_completion(context, route, body);
    if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
        co_return make_error(chat_error_text(*failure));
    }
    const Json& response = std::get<Json>(outcome);
    co_return ChatReply{answer_text(response).value_or(kNoAnswer), model_id, total_tokens(response),
                        request.use_skill};
}

}  // namespace koripan::ai_engine
