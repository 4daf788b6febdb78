#include "ai_engine/chat.hpp"

#include <chrono>
#include <optional>

#include "ai_engine/completion_client.hpp"
#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/learning_hooks.hpp"
#include "ai_engine/owner_data.hpp"
#include "ai_engine/prompt.hpp"
#include "ai_engine/prompt_context.hpp"
#include "ai_engine/provider_stream.hpp"
#include "ai_engine/running_questions.hpp"
#include "ai_engine/shown_answer.hpp"
#include "ai_engine/stream_steps.hpp"
#include "ai_engine/tool_rounds.hpp"
#include "common/error_text.hpp"
#include "common/json_parse.hpp"
#include "menu/stored_files.hpp"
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

// The signed-in account's id ("" for a session without a user record).
Result<std::string> require_login(Guarded<AppState>& app_state) {
    auto locked = app_state.lock();
    if (!locked) return std::move(locked).take_error();
    if (!(*locked)->is_authenticated) return not_signed_in_error();
    return (*locked)->current_user ? (*locked)->current_user->id : std::string();
}

// Whether the learning database is open. It is opened once at start, so
// while it is closed there is no database work to hand to the blocking pool.
Result<bool> learning_is_open(Guarded<LearningSlot>& slot) {
    auto locked = slot.lock();
    if (!locked) return std::move(locked).take_error();
    return static_cast<bool>(**locked);
}

struct Preparation {
    std::string account;
    bool learning_open = false;
    std::optional<std::string> rules;
};

// The checks both commands make before any work: login, then the learned rules.
asio::awaitable<Result<Preparation>> check_login_and_read_rules(CommandContext& context,
                                                                Guarded<LearningSlot>& learning) {
    auto account = require_login(context.state.app_state);
    if (!account) co_return std::move(account).take_error();
    auto open = learning_is_open(learning);
    if (!open) co_return std::move(open).take_error();
    if (!*open) co_return Preparation{std::move(*account)};
    auto rules = co_await run_blocking(context.runtime.blocking_executor(),
                                       [&learning] { return read_adaptive_rules(learning); });
    if (!rules) co_return std::move(rules).take_error();
    co_return Preparation{std::move(*account), true, std::move(*rules)};
}

// The chosen skill and expert, and the owner's store profile.
asio::awaitable<PromptContext> look_up_prompt_context(CommandContext& context, const ChatRequest& request,
                                                      history::HistoryService* history, const std::string& account) {
    auto look_up = [&request, &context, history, &account] {
        PromptContext found = prompt_context_for(request, skill_manager::skills_root(context.env));
        if (history != nullptr) found.store_profile = store_profile_section(*history, account);
        return found;
    };
    PromptContext found = co_await run_blocking(context.runtime.blocking_executor(), look_up);
    co_return found;
}

// The question's files for a request that goes to `route`; a question with an
// image for a model that cannot see is refused here, before anything is sent.
asio::awaitable<Result<QuestionFiles>> files_for(CommandContext& context, OwnerData owner, const std::string& account,
                                                 const ChatRequest& request, const ProviderRoute& route) {
    auto read = [owner, &account, &request] { return read_question_files(owner, account, request); };
    auto files = co_await run_blocking(context.runtime.blocking_executor(), read);
    if (files && files->has_image() && !route.vision)
        co_return make_error(kCannotSeeImages, ErrorCode::kUnsupportedFile);
    co_return std::move(files);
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

// Emits the events of one question. When the page sent a request id, each
// event carries it and its number within the question, and is kept for a page
// that asks again for what it missed.
class Emitter {
public:
    Emitter(CommandContext& context, std::optional<std::string> request_id, EventLog& log)
        : context_(context), request_id_(std::move(request_id)), log_(log) {}

    void operator()(Json payload) const {
        if (request_id_) {
            payload["request_id"] = *request_id_;
            log_.add(payload);
        }
        try {
            context_.events.emit(kStreamEventName, payload);
        } catch (...) {
            // Progress that cannot be shown must not stop the answer.
        }
    }

private:
    CommandContext& context_;
    std::optional<std::string> request_id_;
    EventLog& log_;
};

// The pauses that pace the plan's steps for the owner's eye. Every test but
// the one about them runs without (KORIPAN_STEP_PAUSES=off), so the others
// wait for nothing but the code.
class Pacing {
public:
    explicit Pacing(const Environment& env) : paused_(env.variable("KORIPAN_STEP_PAUSES").value_or("") != "off") {}
    std::chrono::milliseconds operator()(std::chrono::milliseconds pause) const {
        return paused_ ? pause : std::chrono::milliseconds(0);
    }

private:
    bool paused_;
};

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
                                                      const Json& body, std::shared_ptr<http::AbortSignal> abort = {}) {
    CompletionCall call{route.completions_url(), route.key, json_text(body)};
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
    Pacing pacing;
};

// The scripted steps with their pauses; false when stopped on the way.
asio::awaitable<bool> play_steps(const Emitter& emit, RunningQuestion& running, const Question& q) {
    emit(step_event(thinking_start_step()));
    if (!co_await pause_unless_stopped(running, q.pacing(200ms))) co_return false;
    emit(step_event(analysis_step(recognise_intent(q.question))));
    if (!co_await pause_unless_stopped(running, q.pacing(300ms))) co_return false;

    if (!q.entries.empty()) emit(step_event(skill_match_step(q.entries)));
    for (std::size_t i = 0; i < q.entries.size() && i < kMaxToolCallSteps; ++i) {
        if (!co_await pause_unless_stopped(running, q.pacing(400ms))) co_return false;
        emit(step_event(tool_call_step(q.entries[i])));
    }
    if (!q.real_calculations && needs_calculation(q.question)) {
        if (!co_await pause_unless_stopped(running, q.pacing(400ms))) co_return false;
        emit(step_event(calculation_step()));
    }
    if (!co_await pause_unless_stopped(running, q.pacing(500ms))) co_return false;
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
    request.body = json_text(body);
    return request;
}

// The calculators' side of a streamed answer whose model may call them: the
// request body that grows with every round, and what the rounds so far gave.
struct ToolSession {
    CommandContext& context;
    const ProviderRoute& route;
    Json& body;
    MenuOffer menu;
    int rounds = 0;
    std::vector<tools::ToolCallOutcome> outcomes;
};

// The menu analysis on the question's spreadsheets.
MenuOffer menu_offer(const QuestionFiles& files, history::HistoryService& history, ProcessState& state) {
    MenuOffer offer{.fetch = menu::stored_attachment_fetcher(history, state)};
    for (const QuestionFile& file : files.question) {
        if (file.kind == "table" && menu::is_spreadsheet_name(file.file_name)) {
            offer.sheets.push_back({file.id, file.file_name});
        }
    }
    return offer;
}

std::vector<std::string> used_tools_of(const ToolSession* tools) {
    return tools == nullptr ? std::vector<std::string>{} : tools_used(tools->outcomes);
}

// Ends a stopped question: its text so far as the last chunk, then "done".
// Taken by reference: g++ 12 destroys a temporary argument of a co_await
// expression twice, so callers pass a named local.
asio::awaitable<Result<std::string>> end_stopped(const Emitter& emit, const Json& last_chunk) {
    emit(last_chunk);
    emit(content_event("", true));
    co_return last_chunk.value("content", "");
}

// The last chunk of a question stopped before a streamed answer began.
Json stopped_chunk(const std::string& content) {
    Json event = content_event(content, false);
    event["stopped"] = true;
    return event;
}

// Runs the calls of a finished request on the blocking pool (the menu
// analysis reads the owner's files), shows one calculation step per call,
// and starts the next request with the results.
asio::awaitable<std::shared_ptr<ProviderStream>> next_tool_round(const Emitter& emit, RunningQuestion& running,
                                                                 ToolSession& tools, const ShownAnswer& shown,
                                                                 const std::vector<ToolCall>& calls) {
    ++tools.rounds;
    auto run = [&tools, &shown, &calls] {
        return run_tool_round(tools.body, tools.rounds, shown.content(), shown.round_reasoning(), calls, tools.menu);
    };
    auto outcomes = co_await run_blocking(tools.context.runtime.blocking_executor(), run);
    for (auto& outcome : outcomes) {
        emit(step_event(
            StreamStep{"calculation", outcome.step_title, outcome.step_content, "🔢", std::move(outcome.step_data)}));
        tools.outcomes.push_back(std::move(outcome));
    }
    co_return ProviderStream::start(tools.context.http, streamed_request(tools.route, tools.body),
                                    tools.context.runtime.executor(), running.abort_signal(), running.wakeup());
}

// Passes the provider's answer on while it arrives, at most one chunk per
// 50 ms, and always the complete answer last. With `tools`, a request that
// ends asking for calculations is answered with their results in a next
// request, for at most kMaxToolRounds rounds. An answer cut short keeps its
// text and says why.
asio::awaitable<Result<std::string>> relay_answer(const Emitter& emit, RunningQuestion& running, const Pacing& pacing,
                                                  std::shared_ptr<ProviderStream>& stream, ToolSession* tools) {
    ShownAnswer shown;
    auto last_emit = std::chrono::steady_clock::time_point{};
    for (;;) {
        const StreamProgress progress = stream->progress(shown.content_taken(), shown.reasoning_taken());
        shown.take(progress);
        if (running.stopped()) {
            const Json last = shown.final_event(used_tools_of(tools), true, std::nullopt);
            co_return co_await end_stopped(emit, last);
        }
        if (progress.finished) {
            if (progress.error) co_return std::move(*progress.error);
            if (tools != nullptr && !progress.tool_calls.empty()) {
                if (tools->rounds < kMaxToolRounds) {
                    stream = co_await next_tool_round(emit, running, *tools, shown, progress.tool_calls);
                    shown.next_request();
                    continue;
                }
                // The model asked again although told to answer: what it said is the answer.
                if (shown.content().empty()) shown.set_content(std::string(kToolRoundsExhausted));
            }
            const auto used = used_tools_of(tools);
            emit(shown.final_event(used, false, progress.cut));
            if (!co_await pause_unless_stopped(running, pacing(100ms))) {
                const Json last = shown.final_event(used, true, progress.cut);
                co_return co_await end_stopped(emit, last);
            }
            emit(content_event("", true));
            co_return shown.content();
        }
        if (shown.has_news()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_emit < kChunkInterval) {
                co_await running.wakeup()->wait(last_emit + kChunkInterval - now);
                continue;
            }
            emit(shown.delta_event());
            last_emit = now;
        }
        co_await running.wakeup()->wait();
    }
}

}  // namespace

asio::awaitable<Result<std::string>> chat_stream(CommandContext& context, Guarded<LearningSlot>& learning,
                                                 EndpointRegistry& endpoints, RunningQuestions& questions,
                                                 OwnerData owner, ChatRequest request) {
    const std::string model_id = request.model_id();
    auto prepared = co_await check_login_and_read_rules(context, learning);
    if (!prepared) co_return std::move(prepared).take_error();
    const auto entry = questions.enter(request.request_id);
    RunningQuestion& running = entry->question();
    const Emitter emit(context, request.request_id, running.events());

    const std::string& question = request.question();
    std::optional<std::string> memories;
    if (prepared->learning_open && !question.empty()) {
        memories = co_await run_blocking(context.runtime.blocking_executor(),
                                         [&learning, &question] { return recall_memory_section(learning, question); });
    }

    auto resolved = co_await route_for_question(context, endpoints, model_id);
    if (!resolved) co_return std::move(resolved).take_error();
    const ProviderRoute& route = *resolved;
    const bool streamed = request.stream_answer.value_or(false);
    // Only a streamed answer can show the calculation steps as they happen.
    const bool with_tools = streamed && route.supports_tools && !route.key.empty();
    std::shared_ptr<ProviderStream> stream;
    std::optional<Json> body;
    MenuOffer menu;
    if (!route.key.empty()) {
        auto files = co_await files_for(context, owner, prepared->account, request, route);
        if (!files) co_return std::move(files).take_error();
        const PromptContext prompt_context =
            co_await look_up_prompt_context(context, request, owner.history, prepared->account);
        const std::string prompt =
            build_system_prompt(request.use_skill, join_sections(prepared->rules, memories), prompt_context);
        body = build_completion_body(route, prompt, request.messages, kStreamTemperature, kStreamMaxTokens);
        attach_files(*body, request, *files);
        if (with_tools) {
            if (owner.history != nullptr) menu = menu_offer(*files, *owner.history, context.state);
            offer_tools(*body, menu);
        }
        // Nothing in the request depends on the steps, so it runs while they play.
        if (streamed) {
            stream = ProviderStream::start(context.http, streamed_request(route, *body), context.runtime.executor(),
                                           running.abort_signal(), running.wakeup());
        }
    }

    const Question asked{request, question, skill_manager::route_question(question), with_tools, Pacing(context.env)};
    if (!co_await play_steps(emit, running, asked)) {
        const Json nothing_yet = stopped_chunk("");
        co_return co_await end_stopped(emit, nothing_yet);
    }

    if (stream) {
        ToolSession tools{context, route, *body, std::move(menu)};
        ToolSession* const offered_tools = with_tools ? &tools : nullptr;
        co_return co_await relay_answer(emit, running, asked.pacing, stream, offered_tools);
    }

    std::string answer;
    std::int64_t tokens_used = 0;
    bool cut = false;
    if (!body) {
        answer = offline_reply(question, skill_names(asked.entries));
    } else {
        // A stop aborts the request like a streamed one, so the question ends at once.
        auto outcome = co_await request_completion(context, route, *body, running.abort_signal());
        if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
            if (running.stopped()) {
                const Json nothing_yet = stopped_chunk("");
                co_return co_await end_stopped(emit, nothing_yet);
            }
            co_return stream_error(*failure);
        }
        const Json& response = std::get<Json>(outcome);
        if (auto truncated = truncated_answer_error(response)) co_return std::move(*truncated);
        answer = answer_text(response).value_or("");
        tokens_used = total_tokens(response);
        cut = cut_by_length(response);
    }

    Json answer_event = content_event(answer, false);
    // The page keeps offline replies out of the history it sends back.
    if (!body && request.stream_answer.value_or(false)) answer_event["offline"] = true;
    if (cut) answer_event["cut"] = kCutByLengthNote;
    emit(std::move(answer_event));
    if (!co_await pause_unless_stopped(running, asked.pacing(100ms))) {
        const Json stopped = stopped_chunk(answer);
        co_return co_await end_stopped(emit, stopped);
    }
    Json done = content_event("", true);
    // The page shows the count small under the answer.
    if (tokens_used > 0) done["tokens_used"] = tokens_used;
    emit(std::move(done));
    co_return answer;
}

asio::awaitable<Result<ChatReply>> chat(CommandContext& context, Guarded<LearningSlot>& learning,
                                        EndpointRegistry& endpoints, OwnerData owner, ChatRequest request) {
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

    auto files = co_await files_for(context, owner, prepared->account, request, route);
    if (!files) co_return std::move(files).take_error();
    const PromptContext prompt_context =
        co_await look_up_prompt_context(context, request, owner.history, prepared->account);
    const std::string prompt = build_system_prompt(request.use_skill, prepared->rules, prompt_context);
    Json body = build_completion_body(route, prompt, request.messages, request.temperature.value_or(kStreamTemperature),
                                      request.max_tokens.value_or(kStreamMaxTokens));
    attach_files(body, request, *files);
    auto outcome = co_await request_completion(context, route, body);
    if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
        co_return chat_error(*failure);
    }
    const Json& response = std::get<Json>(outcome);
    if (auto truncated = truncated_answer_error(response)) co_return std::move(*truncated);
    co_return ChatReply{answer_text(response).value_or(kNoAnswer), model_id, total_tokens(response), request.use_skill};
}

}  // namespace koripan::ai_engine
