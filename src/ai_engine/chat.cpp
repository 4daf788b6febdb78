#include "ai_engine/chat.hpp"

#include <chrono>
#include <optional>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/learning_hooks.hpp"
#include "ai_engine/prompt.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/prompt_context.hpp"
#include "ai_engine/provider_stream.hpp"
#include "ai_engine/running_questions.hpp"
#include "ai_engine/stream_steps.hpp"
#include "ai_engine/tool_rounds.hpp"
#include "common/error_text.hpp"
#include "skill_manager/library.hpp"
#include "skill_manager/routing.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

constexpr double kStreamTemperature = 0.7;
constexpr std::int32_t kStreamMaxTokens = 4096;
constexpr std::size_t kMaxToolCallSteps = 3;
constexpr const char* kOfflineModelSuffix = "[Demo Mode]";
constexpr const char* kNoAnswer = "(none)";

Result<void> require_login(Guarded<AppState>& app_state) {
    auto locked = app_state.lock();
    if (!locked) return std::move(locked).take_error();
    if (!(*locked)->is_authenticated) return not_signed_in_error();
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

// Emits the events of one question, each marked with its request id when the
// page sent one.
class Emitter {
public:
    Emitter(CommandContext& context, std::optional<std::string> request_id)
        : context_(context), request_id_(std::move(request_id)) {}

    void operator()(Json payload) const {
        if (request_id_) payload["request_id"] = *request_id_;
        try {
            context_.events.emit(kStreamEventName, payload);
        } catch (...) {
            // Progress that cannot be shown must not stop the answer.
        }
    }

private:
    CommandContext& context_;
    std::optional<std::string> request_id_;
};

Json usage_json(const StreamUsage& usage) {
    Json object = Json::object();
    object["prompt_tokens"] = usage.prompt_tokens;
    object["completion_tokens"] = usage.completion_tokens;
    object["total_tokens"] = usage.total_tokens;
    return object;
}

// A "content_chunk" of a streamed answer: the whole text so far, the
// reasoning so far when there is any, and on the last one the usage and the
// calculators the answer used.
Json streamed_chunk(const StreamProgress& progress, bool last, bool stopped,
                    const std::vector<std::string>& used_tools = {}) {
    Json event = content_event(progress.content, false);
    if (!progress.reasoning.empty()) event["reasoning"] = progress.reasoning;
    if (last && progress.usage) event["usage"] = usage_json(*progress.usage);
    if (last && !used_tools.empty()) event["tools_used"] = used_tools;
    if (stopped) event["stopped"] = true;
    return event;
}

// Waits `duration`, or less when the question is stopped (then false).
asio::awaitable<bool> pause_unless_stopped(RunningQuestion& question, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!question.stopped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) co_return true;
        co_await question.wakeup()->wait(deadline - now);
    }
    co_return false;
}

asio::awaitable<CompletionOutcome> request_completion(CommandContext& context, const ProviderRoute& route,
                                                      const Json& body,
                                                      std::shared_ptr<http::AbortSignal> abort = {}) {
    CompletionCall call{route.completions_url(), route.key,
                        body.dump(-1, ' ', false, Json::error_handler_t::replace)};
    auto outcome = co_await post_chat_completion(context.http, std::move(call), {}, std::move(abort));
    co_return outcome;
}

}  // namespace

namespace {

constexpr auto kChunkInterval = 50ms;

struct Question {
    const ChatRequest& request;
    const std::string& question;
    std::vector<skill_manager::RouteEntry> entries;
    // The model runs the calculators itself: their real steps replace the scripted one.
    bool real_calculations = false;
};

// The scripted steps with their pauses; false when stopped on the way.
asio::awaitable<bool> play_steps(const Emitter& emit, RunningQuestion& running, const Question& q) {
    emit(step_event(thinking_start_step()));
    if (!co_await pause_unless_stopped(running, 200ms)) co_return false;
    emit(step_event(analysis_step(recognise_intent(q.question))));
    if (!co_await pause_unless_stopped(running, 300ms)) co_return false;

    if (!q.entries.empty()) emit(step_event(skill_match_step(q.entries)));
    for (std::size_t i = 0; i < q.entries.size() && i < kMaxToolCallSteps; ++i) {
        if (!co_await pause_unless_stopped(running, 400ms)) co_return false;
        emit(step_event(tool_call_step(q.entries[i])));
    }
    if (!q.real_calculations && needs_calculation(q.question)) {
        if (!co_await pause_unless_stopped(running, 400ms)) co_return false;
        emit(step_event(calculation_step()));
    }
    if (!co_await pause_unless_stopped(running, 500ms)) co_return false;
    emit(step_event(synthesis_step(q.entries.size())));
    co_return true;
}

http::Request streamed_request(const ProviderRoute& route, Json body) {
    body["stream"] = true;
    body["stream_options"] = Json{{"include_usage", true}};
    http::Request request;
    request.url = route.completions_url();
    request.headers = {"Authorization: Bearer " + route.key, "Content-Type: application/json",
                       "Accept: text/event-stream"};
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return request;
}

// The calculators' side of a streamed answer whose model may call them: the
// request body that grows with every round, and what the rounds so far gave.
struct ToolSession {
    CommandContext& context;
    const ProviderRoute& route;
    Json& body;
    int rounds = 0;
    std::vector<tools::ToolCallOutcome> outcomes;
    std::string earlier_reasoning;   // of the rounds before the current request
    std::optional<StreamUsage> earlier_usage;
};

// What the owner sees of the current request: the reasoning and the token
// counts of the earlier rounds come first.
StreamProgress with_earlier_rounds(StreamProgress progress, const ToolSession* tools) {
    if (tools == nullptr) return progress;
    if (!tools->earlier_reasoning.empty()) {
        progress.reasoning = progress.reasoning.empty() ? tools->earlier_reasoning
                                                        : tools->earlier_reasoning + "\n\n" + progress.reasoning;
    }
    if (tools->earlier_usage) {
        StreamUsage sum = *tools->earlier_usage;
        if (progress.usage) {
            sum.prompt_tokens += progress.usage->prompt_tokens;
            sum.completion_tokens += progress.usage->completion_tokens;
            sum.total_tokens += progress.usage->total_tokens;
        }
        progress.usage = sum;
    }
    return progress;
}

std::vector<std::string> used_tools_of(const ToolSession* tools) {
    return tools == nullptr ? std::vector<std::string>{} : tools_used(tools->outcomes);
}

// Ends a stopped question: its text so far as the last chunk, then "done".
// Taken by reference: g++ 12 destroys a temporary argument of a co_await
// expression twice, so callers pass a named local.
asio::awaitable<Result<std::string>> end_stopped(const Emitter& emit, const StreamProgress& progress,
                                                  const std::vector<std::string>& used_tools) {
    emit(streamed_chunk(progress, true, true, used_tools));
    emit(content_event("", true));
    co_return progress.content;
}

// Runs the calls of a finished request, shows one calculation step per call,
// and starts the next request with the results.
std::shared_ptr<ProviderStream> next_tool_round(const Emitter& emit, RunningQuestion& running, ToolSession& tools,
                                                const StreamProgress& finished) {
    ++tools.rounds;
    auto outcomes = run_tool_round(tools.body, tools.rounds, finished.content, finished.reasoning,
                                   finished.tool_calls);
    for (auto& outcome : outcomes) {
        emit(step_event(StreamStep{"calculation", outcome.step_title, outcome.step_content, "🔢"}));
        tools.outcomes.push_back(std::move(outcome));
    }
    const StreamProgress so_far = with_earlier_rounds(finished, &tools);
    tools.earlier_reasoning = so_far.reasoning;
    tools.earlier_usage = so_far.usage;
    return ProviderStream::start(tools.context.http, streamed_request(tools.route, tools.body),
                                 tools.context.runtime.executor(), running.abort_signal(), running.wakeup());
}

// Passes the provider's answer on while it arrives, at most one chunk per
// 50 ms, and always the complete answer last. With `tools`, a request that
// ends asking for calculations is answered with their results in a next
// request, for at most kMaxToolRounds rounds.
asio::awaitable<Result<std::string>> relay_answer(const Emitter& emit, RunningQuestion& running,
                                                  std::shared_ptr<ProviderStream>& stream, ToolSession* tools) {
    std::size_t emitted_content = 0;
    std::size_t emitted_reasoning = 0;
    auto last_emit = std::chrono::steady_clock::time_point{};
    for (;;) {
        StreamProgress progress = stream->progress();
        if (running.stopped()) {
            const StreamProgress shown = with_earlier_rounds(std::move(progress), tools);
            const auto used = used_tools_of(tools);
            co_return co_await end_stopped(emit, shown, used);
        }
        if (progress.finished) {
            if (progress.error) co_return std::move(*progress.error);
            if (tools != nullptr && !progress.tool_calls.empty()) {
                if (tools->rounds < kMaxToolRounds) {
                    stream = next_tool_round(emit, running, *tools, progress);
                    emitted_content = 0;
                    emitted_reasoning = 0;
                    continue;
                }
                // The model asked again although told to answer: what it said is the answer.
                if (progress.content.empty()) progress.content = std::string(kToolRoundsExhausted);
            }
            const StreamProgress shown = with_earlier_rounds(std::move(progress), tools);
            const auto used = used_tools_of(tools);
            emit(streamed_chunk(shown, true, false, used));
            if (!co_await pause_unless_stopped(running, 100ms)) co_return co_await end_stopped(emit, shown, used);
            emit(content_event("", true));
            co_return shown.content;
        }
        const bool changed =
            progress.content.size() != emitted_content || progress.reasoning.size() != emitted_reasoning;
        if (changed) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_emit < kChunkInterval) {
                co_await running.wakeup()->wait(last_emit + kChunkInterval - now);
                continue;
            }
            emit(streamed_chunk(with_earlier_rounds(progress, tools), false, false));
            last_emit = now;
            emitted_content = progress.content.size();
            emitted_reasoning = progress.reasoning.size();
        }
        co_await running.wakeup()->wait();
    }
}

}  // namespace

asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, Guarded<LearningSlot>& learning,
                                                 EndpointRegistry& endpoints, RunningQuestions& questions,
                                                 ChatRequest request) {
    const std::string model_id = request.model_id();
    auto prepared = co_await check_login_and_read_rules(context, learning);
    if (!prepared) co_return std::move(prepared).take_error();
    const Emitter emit(context, request.request_id);
    const auto entry = questions.enter(request.request_id);
    RunningQuestion& running = entry->question();

    const std::string& question = request.question();
    std::optional<std::string> memories;
    if (prepared->learning_open && !question.empty()) {
        memories = co_await run_blocking(context.runtime.blocking_executor(), [&learning, &question] {
            return recall_memory_section(learning, question);
        });
    }

    auto resolved = co_await route_for_question(context, endpoints, model_id);
    if (!resolved) co_return std::move(resolved).take_error();
    const ProviderRoute& route = *resolved;
    const bool streamed = request.stream_answer.value_or(false);
    // Only a streamed answer can show the calculation steps as they happen.
    const bool with_tools = streamed && route.supports_tools && !route.key.empty();
    std::shared_ptr<ProviderStream> stream;
    std::optional<Json> body;
    if (!route.key.empty()) {
        const auto look_up_context = [&request, &context] {
            return prompt_context_for(request, skill_manager::skills_root(context.env));
        };
        const PromptContext prompt_context =
            co_await run_blocking(context.runtime.blocking_executor(), look_up_context);
        const std::string prompt =
            build_system_prompt(request.use_skill, join_sections(prepared->rules, memories), prompt_context);
        body = build_completion_body(route, prompt, request.messages, kStreamTemperature, kStreamMaxTokens);
        if (with_tools) offer_tools(*body);
        // Nothing in the request depends on the steps, so it runs while they play.
        if (streamed) {
            stream = ProviderStream::start(context.http, streamed_request(route, *body), context.runtime.executor(),
                                           running.abort_signal(), running.wakeup());
        }
    }

    const Question asked{request, question, skill_manager::route_question(question), with_tools};
    if (!co_await play_steps(emit, running, asked)) {
        const StreamProgress nothing_yet;
        const std::vector<std::string> no_tools;
        co_return co_await end_stopped(emit, nothing_yet, no_tools);
    }

    if (stream) {
        ToolSession tools{context, route, *body};
        ToolSession* const offered_tools = with_tools ? &tools : nullptr;
        co_return co_await relay_answer(emit, running, stream, offered_tools);
    }

    std::string answer;
    std::int64_t tokens_used = 0;
    if (!body) {
        answer = offline_reply(question, skill_names(asked.entries));
    } else {
        // A stop aborts the request like a streamed one, so the question ends at once.
        auto outcome = co_await request_completion(context, route, *body, running.abort_signal());
        if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
            if (running.stopped()) {
                const StreamProgress nothing_yet;
                const std::vector<std::string> no_tools;
                co_return co_await end_stopped(emit, nothing_yet, no_tools);
            }
            co_return stream_error(*failure);
        }
        const Json& response = std::get<Json>(outcome);
        if (auto truncated = truncated_answer_error(response)) co_return std::move(*truncated);
        answer = answer_text(response).value_or("");
        tokens_used = total_tokens(response);
    }

    Json answer_event = content_event(answer, false);
    // The page keeps offline replies out of the history it sends back.
    if (!body && request.stream_answer.value_or(false)) answer_event["offline"] = true;
    emit(std::move(answer_event));
    if (!co_await pause_unless_stopped(running, 100ms)) {
        StreamProgress stopped;
        stopped.content = answer;
        const std::vector<std::string> no_tools;
        co_return co_await end_stopped(emit, stopped, no_tools);
    }
    Json done = content_event("", true);
    // The page shows the count small under the answer.
    if (tokens_used > 0) done["tokens_used"] = tokens_used;
    emit(std::move(done));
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
        co_return chat_error(*failure);
    }
    const Json& response = std::get<Json>(outcome);
    if (auto truncated = truncated_answer_error(response)) co_return std::move(*truncated);
    co_return ChatReply{answer_text(response).value_or(kNoAnswer), model_id, total_tokens(response),
                        request.use_skill};
}

}  // namespace koripan::ai_engine
