#include "ai_engine/model_lists.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "ai_engine/endpoint_commands.hpp"
#include "ai_engine/provider_errors.hpp"
#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan::ai_engine {

namespace {

using namespace std::chrono_literals;

constexpr const char* kFailed = "读取模型列表失败：";
constexpr const char* kNotAList = "读取模型列表失败：地址有应答，但不是模型列表：请检查 API 地址，通常以 /v1 结尾";

}  // namespace

// The shape DeepSeek documents for GET /models ({"object": "list", "data":
// [{"id", "object": "model", "owned_by"}]}, api-docs.deepseek.com "Lists
// Models", read 2026-12-17); DashScope's compatible mode and SiliconFlow
// answer the same OpenAI form.
Result<std::vector<std::string>> parse_model_list(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return make_error(kNotAList, ErrorCode::kProviderBadAnswer);
    const auto data = parsed->find("data");
    if (data == parsed->end() || !data->is_array()) return make_error(kNotAList, ErrorCode::kProviderBadAnswer);
    std::vector<std::string> ids;
    for (const Json& entry : *data) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
            ids.push_back(id->get<std::string>());
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

asio::awaitable<Result<std::vector<std::string>>> ModelLists::fetch(http::Client& client, const ProviderRoute& route) {
    if (route.key.empty()) {
        co_return make_error("还没有 API Key：请先填写并保存，再读取模型列表", ErrorCode::kProviderAuth);
    }
    // A new key or address asks again; the key itself is kept only as a hash.
    const std::string cache_key =
        route.endpoint_id + "\n" + route.base_url + "\n" + std::to_string(std::hash<std::string>{}(route.key));
    {
        std::lock_guard lock(mutex_);
        if (const auto found = cached_.find(cache_key); found != cached_.end()) co_return found->second;
    }
    http::Request request;
    request.method = http::Request::Method::Get;
    request.url = route.models_url();
    request.headers = {"Authorization: Bearer " + route.key, "Accept: application/json"};
    request.connect_timeout = 10'000ms;
    request.total_timeout = 30'000ms;
    request.max_body = 4 * 1024 * 1024;
    const http::Outcome outcome = co_await http::post(client, std::move(request));
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        CompletionFailure send{CompletionFailure::Stage::Send, failure->status,
                               without_secret(failure->description, route.key)};
        send.code = transfer_failure_code(*failure);
        co_return make_error(kFailed + connection_failure_message(send), send.code);
    }
    const auto& response = std::get<http::Response>(outcome);
    if (response.status == 404 || response.status == 405) {
        co_return make_error(std::string(kFailed) + "这个服务不提供模型列表（HTTP " + std::to_string(response.status) +
                                 "），请直接填写模型名称",
                             ErrorCode::kProviderBadAnswer);
    }
    if (response.status < 200 || response.status > 299) {
        CompletionFailure status{
            CompletionFailure::Stage::Status, response.status, {}, provider_message(response.body, route.key)};
        status.code = provider_status_code(status.status, status.provider_message);
        co_return make_error(kFailed + connection_failure_message(status), status.code);
    }
    auto ids = parse_model_list(response.body);
    if (!ids) co_return ids;
    std::lock_guard lock(mutex_);
    cached_[cache_key] = *ids;
    co_return ids;
}

}  // namespace koripan::ai_engine
