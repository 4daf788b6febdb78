#include "ai_engine/chat.hpp"

#include <chrono>
#include <optional>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/learning_hooks.hpp"
#include "ai_engine/prompt.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/prompt_context.hpp"
#include "ai_engine/stream_steps.hpp"
#include "skill_manager/library.hpp"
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
    CompletionCall call{route.completions_url(), route.key,
                        body.dump(-1, ' ', false, Json::error_handler_t::replace)};
    auto outcome = co_await post_chat_completion(context.http, std::move(call));
    co_return outcome;
}

}  // namespace

asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, Guarded<LearningSlot>& learning,
                                                 EndpointRegistry& endpoints, ChatRequest request) {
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
    std::int64_t tokens_used = 0;
    auto resolved = co_await route_for_question(context, endpoints, model_id);
    if (!resolved) co_return std::move(resolved).take_error();
    const ProviderRoute& route = *resolved;
    if (route.key.empty()) {
        answer = offline_reply(question, skill_names(entries));
    } else {
        const auto look_up_context = [&request, &context] {
            return prompt_context_for(request, skill_manager::skills_root(context.env));
        };
        const PromptContext prompt_context =
            co_await run_blocking(context.runtime.blocking_executor(), look_up_context);
        const std::string prompt =
            build_system_prompt(request.use_skill, join_sections(prepared->rules, memories), prompt_context);
        const Json body =
            build_completion_body(route, prompt, request.messages, kStreamTemperature, kStreamMaxTokens);
        auto outcome = co_await request_completion(context, route, body);
        if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
            co_return make_error(stream_error_text(*failure));
        }
        const Json& response = std::get<Json>(outcome);
        if (auto truncated = truncated_answer_error(response)) co_return make_error(std::move(*truncated));
        answer = answer_text(response).value_or("");
        tokens_used = total_tokens(response);
    }

    emit(context, content_event(answer, false));
    co_await pause_for(100ms);
    Json done = content_event("", true);
    // The page shows the count small under the answer.
    if (tokens_used > 0) done["tokens_used"] = tokens_used;
    emit(context, done);
    co_return answer;
}

asio::awaitable<Result<ChatReply>> chat(CommandContext& context, Guarded<LearningSlot>& learning,
                                        EndpointRegistry& endpoints, ChatRequest request) {
    const std::string model_id = request.model_id();
    auto prepared = co_await check_login_and_read_rules(context, learning);
    if (!prepared) co_return std::move(prepared).take_error();

    const std::string& question = request.question();
    auto resolved = co_await route_for_question(context, endpoints, model_id);
    if (!resolved) co_return std::move(resolved).take_error();
    const ProviderRoute& route = *resolved;
    if (route.key.empty()) {
        const auto entries = skill_manager::route_question(question);
        co_return ChatReply{offline_reply(question, skill_names(entries)), model_id + kOfflineModelSuffix, 0,
                            request.use_skill};
    }

    const auto look_up_context = [&request, &context] {
        return prompt_context_for(request, skill_manager::skills_root(context.env));
    };
    const PromptContext prompt_context = co_await run_blocking(context.runtime.blocking_executor(), look_up_context);
    const std::string prompt = build_system_prompt(request.use_skill, prepared->rules, prompt_context);
    const Json body = build_completion_body(route, prompt, request.messages,
                                            request.temperature.value_or(kStreamTemperature),
                                            request.max_tokens.value_or(kStreamMaxTokens));
    auto outcome = co_await request_completion(context, route, body);
    if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
        co_return make_error(chat_error_text(*failure));
    }
    const Json& response = std::get<Json>(outcome);
    if (auto truncated = truncated_answer_error(response)) co_return make_error(std::move(*truncated));
    co_return ChatReply{answer_text(response).value_or(kNoAnswer), model_id, total_tokens(response),
                        request.use_skill};
}

}  // namespace koripan::ai_engine
