/*
 * Serves the settings page's endpoint commands, each as a coroutine that runs its EndpointRegistry
 * call on the runtime's blocking executor and answers JSON. The connection test sends a real
 * one-token chat completion and turns any failure into a Chinese message. Each command reads its
 * arguments first and returns their error before any blocking work starts. test_endpoint and
 * list_models then continue on the network with the route the registry resolved.
 * register_endpoint_commands binds every command name to a lambda that holds the shared registry;
 * all list_models calls share one ModelLists made at registration.
 */
#include "ai_engine/endpoint_commands.hpp"

#include <chrono>

#include "ai_engine/model_lists.hpp"
#include "common/json_parse.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

// Time limits for a test call, 10 000 ms and 30 000 ms, handed to post_chat_completion.
constexpr CompletionLimits kTestLimits{10'000ms, 30'000ms};

// Case-sensitive substring search. That is why fragments such as "imed out" and "onnect" are used:
// they match both "Timed out" and "timed out", and both "Connect" and "connect".
bool mentions(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// What to do about a provider's error answer, by its kind; a status refines
// the advice within a kind (a key refused vs. a key without the right).
std::string status_advice(const CompletionFailure& failure) {
    // Any code not listed, and kProviderBusy with a status that is neither 429 nor 500 or above,
    // falls back to the generic "connection failed". For example, kProviderBusy with 503 gives
    // "service temporarily unavailable", while with 408 it gives the generic text.
    switch (failure.code) {
        case ErrorCode::kProviderQuota: return "账户余额不足或已欠费：请到服务商控制台充值后再试";
        case ErrorCode::kProviderAuth:
            if (failure.status == 403) return "没有权限：这个 Key 不能使用该模型，或账户需要实名认证";
            return "API Key 无效：请检查是否复制完整、是否属于这个服务（和地区）";
        case ErrorCode::kProviderModelGone: return "找不到模型或地址：请检查 API 地址和模型名称";
        case ErrorCode::kProviderBusy:
            if (failure.status == 429) return "请求太频繁或额度已用完：请稍后再试";
            if (failure.status >= 500) return "服务暂时不可用：请稍后再试";
            return "连接失败";
        default: return "连接失败";
    }
}

// The owner reads Chinese: the HTTP client's English words become the cause
// they describe.
std::string send_failure_message(const std::string& description) {
    // The order of the checks matters. "Connection timed out" also contains "onnect", so timeouts
    // are tested first. An "SSL connect error" must reach the TLS branch before the generic
    // connect branch.
    if (mentions(description, "imed out") || mentions(description, "Timeout") || mentions(description, "no data")) {
        return "连接超时：服务没有及时应答，请检查网络或稍后再试";
    }
    if (mentions(description, "resolve")) {
        return "连不上这个地址：找不到这个域名，请检查 API 地址是否拼写正确、网络是否已连接";
    }
    if (mentions(description, "SSL") || mentions(description, "certificate") || mentions(description, "TLS")) {
        return "连不上这个地址：安全连接（HTTPS）建立失败，请检查 API 地址、系统时间或代理设置";
    }
    if (mentions(description, "onnect")) {
        return "连不上这个地址：对方拒绝连接或无法连通，请检查 API 地址（含端口）和网络";
    }
    return "连不上这个地址：请检查 API 地址和网络";
}

}  // namespace

// The failure stage picks the message. A send that ended in kProviderTimeout skips the text
// matching.
std::string connection_failure_message(const CompletionFailure& failure) {
    switch (failure.stage) {
        case CompletionFailure::Stage::Send:
            if (failure.code == ErrorCode::kProviderTimeout) return "连接超时：服务没有及时应答，请检查网络或稍后再试";
            return send_failure_message(failure.description);
        case CompletionFailure::Stage::Body:
            return "地址有应答，但不是模型接口的回答（可能是网页或代理登录页）：请检查 API 地址，通常以 /v1 结尾";
        case CompletionFailure::Stage::Status: {
            // For example, kProviderBusy with 429 gives the "too frequent" advice followed by
            // "（HTTP 429）", then " — " and the provider's own message if it sent one.
            std::string text = status_advice(failure) + "（HTTP " + std::to_string(failure.status) + "）";
            if (!failure.provider_message.empty()) text += " — " + failure.provider_message;
            return text;
        }
    }
    // Reached only for a stage value outside the three cases; the raw description is shown as it
    // is.
    return failure.description;
}

asio::awaitable<Json> test_connection(http::Client& client, ProviderRoute route) {
    // The result is filled with failure defaults first, so every early return still carries all
    // five fields.
    Json result = Json::object();
    result["ok"] = false;
    result["status"] = 0;
    result["url"] = route.completions_url();
    result["latencyMs"] = 0;
    // No request is sent without a key, so latencyMs stays 0.
    if (route.key.empty()) {
        result["message"] = "还没有 API Key：请先填写并保存，再测试连接";
        co_return result;
    }
    Json body = Json::object();
    body["model"] = route.model_sent;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", "你好"}}});
    // One token is enough to prove the key, address and model work together.
    body["max_tokens"] = 1;
    body["stream"] = false;
    // Merged after the fixed members, so a route's extra members (such as a built-in's no-thinking
    // members) overwrite any member with the same name.
    body.update(route.extra_members);
    CompletionCall call{route.completions_url(), route.key, json_text(body)};
    // The latency covers the whole awaited call, connecting included, not only the model's reply.
    const auto started = std::chrono::steady_clock::now();
    const CompletionOutcome outcome = co_await post_chat_completion(client, std::move(call), kTestLimits);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    result["latencyMs"] = elapsed.count();
    if (const auto* failure = std::get_if<CompletionFailure>(&outcome)) {
        result["status"] = failure->status;
        result["message"] = connection_failure_message(*failure);
        co_return result;
    }
    result["ok"] = true;
    // The success message repeats the same measured milliseconds as latencyMs.
    result["status"] = 200;
    result["message"] = "连接成功：" + route.model_sent + " 已应答，用时 " + std::to_string(elapsed.count()) + " 毫秒";
    co_return result;
}

// The lambda captures references; they stay valid because this coroutine's frame lives until
// run_blocking resumes it.
asio::awaitable<Result<ProviderRoute>> route_for_question(CommandContext& context, EndpointRegistry& endpoints,
                                                          const std::string& model_id) {
    auto work = [&endpoints, &model_id]() -> Result<ProviderRoute> {
        auto route = endpoints.route_for_model(model_id);
        if (!route) return std::move(route).take_error();
        // An empty optional (no endpoint serves the model) becomes a default route with an empty
        // key. Registry errors still propagate.
        return route->value_or(ProviderRoute{});
    };
    auto route = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return route;
}

namespace {

// Each command is a named coroutine whose blocking work captures only
// references into its frame: g++ 12 may destroy a closure that owns resources
// twice when it is a temporary of a co_await operand.
asio::awaitable<CommandResult> list_command(std::shared_ptr<EndpointRegistry> endpoints, CommandContext& context) {
    auto work = [&endpoints]() -> CommandResult {
        auto listings = endpoints->list();
        if (!listings) return std::move(listings).take_error();
        Json list = Json::array();
        for (const auto& listing : *listings) list.push_back(to_json(listing));
        return list;
    };
    auto result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

asio::awaitable<CommandResult> notice_command(std::shared_ptr<EndpointRegistry> endpoints, CommandContext& context) {
    auto work = [&endpoints]() -> CommandResult {
        auto notice = endpoints->take_notice();
        // Null when nothing is pending. take_notice clears the notice, so a second call answers
        // null.
        return notice ? Json(*notice) : Json(nullptr);
    };
    auto result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

asio::awaitable<CommandResult> save_command(std::shared_ptr<EndpointRegistry> endpoints, CommandArgs args,
                                            CommandContext& context) {
    // The request is decoded before any blocking work, so a malformed request never touches the
    // settings file.
    auto change = args.record("request", decode_endpoint_change);
    if (!change) co_return std::move(change).take_error();
    auto work = [&endpoints, &change]() -> CommandResult {
        auto saved = endpoints->save(*change);
        if (!saved) return std::move(saved).take_error();
        return to_json(*saved);
    };
    auto result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

asio::awaitable<CommandResult> delete_command(std::shared_ptr<EndpointRegistry> endpoints, CommandArgs args,
                                              CommandContext& context) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto work = [&endpoints, &id]() -> CommandResult {
        auto removed = endpoints->remove(*id);
        if (!removed) return std::move(removed).take_error();
        // A successful delete answers null.
        return Json(nullptr);
    };
    auto result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

// With a `request` (a change not saved yet: key, address, model) the test
// tries those values; the stored ones stay until the owner saves.
asio::awaitable<CommandResult> test_command(std::shared_ptr<EndpointRegistry> endpoints, CommandArgs args,
                                            CommandContext& context) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    std::optional<EndpointChange> trial;
    // Only a present, non-null request starts a trial. An absent or null one tests the stored
    // settings through route_for_endpoint.
    if (auto raw = args.value("request"); raw && !(*raw)->is_null()) {
        auto change = args.record("request", decode_endpoint_change);
        if (!change) co_return std::move(change).take_error();
        // The id from the arguments overrides any id in the request, so the trial always applies
        // to the endpoint under test.
        change->id = *id;
        trial = std::move(*change);
    }
    auto work = [&endpoints, &id, &trial] {
        return trial ? endpoints->route_for_trial(*trial) : endpoints->route_for_endpoint(*id);
    };
    auto route = co_await run_blocking(context.runtime.blocking_executor(), work);
    if (!route) co_return std::move(route).take_error();
    // Registry errors were returned above; test_connection answers a result object even when the
    // connection fails.
    Json result = co_await test_connection(context.http, std::move(*route));
    co_return result;
}

asio::awaitable<CommandResult> models_command(std::shared_ptr<EndpointRegistry> endpoints,
                                              std::shared_ptr<ModelLists> lists, CommandArgs args,
                                              CommandContext& context) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto work = [&endpoints, &id] { return endpoints->route_for_endpoint(*id); };
    auto route = co_await run_blocking(context.runtime.blocking_executor(), work);
    if (!route) co_return std::move(route).take_error();
    // Uses the ModelLists instance shared since registration, so whatever it keeps lasts across
    // calls.
    auto ids = co_await lists->fetch(context.http, *route);
    if (!ids) co_return std::move(ids).take_error();
    Json list = Json::array();
    // Each model id is wrapped as {"id": …}.
    for (const auto& model : *ids) list.push_back(Json{{"id", model}});
    co_return list;
}

}  // namespace

void register_endpoint_commands(CommandSurface& surface, std::shared_ptr<EndpointRegistry> endpoints) {
    surface.add_async("list_endpoints", {},
                      [endpoints](CommandArgs, CommandContext& context) { return list_command(endpoints, context); });
    surface.add_async("take_endpoints_notice", {},
                      [endpoints](CommandArgs, CommandContext& context) { return notice_command(endpoints, context); });
    surface.add_async("save_endpoint", {"request"}, [endpoints](CommandArgs args, CommandContext& context) {
        return save_command(endpoints, std::move(args), context);
    });
    surface.add_async("delete_endpoint", {"id"}, [endpoints](CommandArgs args, CommandContext& context) {
        return delete_command(endpoints, std::move(args), context);
    });
    surface.add_async("test_endpoint", {"id", "request"}, [endpoints](CommandArgs args, CommandContext& context) {
        return test_command(endpoints, std::move(args), context);
    });
    // Created once here and captured by value in the lambda, so every list_models call reaches the
    // same lists.
    auto lists = std::make_shared<ModelLists>();
    surface.add_async("list_models", {"id"}, [endpoints, lists](CommandArgs args, CommandContext& context) {
        return models_command(endpoints, lists, std::move(args), context);
    });
}

}  // namespace koripan::ai_engine
