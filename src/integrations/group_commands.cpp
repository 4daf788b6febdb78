#include "integrations/group_commands.hpp"

#include <algorithm>

#include "common/http_client.hpp"
#include "common/runtime.hpp"
#include "common/utf8.hpp"
#include "integrations/group_replies.hpp"
#include "ipc/command_surface.hpp"

namespace koripan {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRequestLimit = 15'000ms;
// An answer longer than this many messages is refused before any is sent.
constexpr std::size_t kMaxParts = 30;
constexpr std::size_t kMaxMarkdownBytes = 1024 * 1024;

// Everything of a target that must never show: the address, the values in
// its query and its last path segment (the robot's key or token), the secret.
std::vector<std::string> secrets_of(const GroupTarget& target) {
    std::vector<std::string> secrets{target.webhook_url};
    if (target.secret) secrets.push_back(*target.secret);
    const std::string& url = target.webhook_url;
    const auto query = url.find('?');
    for (auto at = url.find('=', query); query != std::string::npos && at != std::string::npos;
         at = url.find('=', at + 1)) {
        secrets.push_back(url.substr(at + 1, url.find('&', at) - at - 1));
    }
    const std::string path = url.substr(0, std::min(query, url.find('#')));
    if (const auto slash = path.rfind('/'); slash != std::string::npos && path.size() - slash > 8) {
        secrets.push_back(path.substr(slash + 1));
    }
    return secrets;
}

using BodyFor = std::function<std::string(const std::optional<GroupSignature>&)>;

// Sends one message in the robot's turn, signed at the moment it leaves.
asio::awaitable<GroupReply> deliver(GroupService& service, CommandContext& context, const GroupTarget& target,
                                    BodyFor body_for) {
    const GroupPlatform platform = target.settings.platform;
    const auto rates = group_send_rates(platform);
    const auto secrets = secrets_of(target);
    const auto longest_window = std::max_element(rates.begin(), rates.end(), [](const SendRate& a, const SendRate& b) {
                                    return a.window < b.window;
                                })->window;
    for (int attempt = 0;; ++attempt) {
        const auto wait = service.pacer.reserve(target.settings.id, rates, context.env.now());
        if (wait > 0ms) co_await service.pause(wait);
        std::optional<GroupSignature> signature;
        if (target.secret) signature = group_signature(platform, context.env.now(), *target.secret);
        http::Request request;
        request.url = group_request_url(platform, target.webhook_url, signature);
        request.headers = {"Content-Type: application/json"};
        request.body = body_for(signature);
        request.connect_timeout = kRequestLimit;
        request.total_timeout = kRequestLimit;
        const http::Outcome outcome = co_await http::post(context.http, std::move(request));
        GroupReply reply = read_group_reply(platform, outcome, secrets);
        if (!reply.rate_limited || attempt > 0) co_return reply;
        // Someone else is sending through this robot too: wait a whole window once.
        co_await service.pause(longest_window);
    }
}

asio::awaitable<Result<GroupTarget>> find_target(GroupService& service, CommandContext& context, std::string id) {
    auto work = [registry = service.registry, id = std::move(id)]() { return registry->target(id); };
    auto target = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return target;
}

struct Message {
    std::string id;
    std::string title;
    std::string markdown;
};

Result<Message> decode_message(const CommandArgs& args) {
    auto id = args.string("id");
    if (!id) return std::move(id).take_error();
    auto title = args.optional_string("title");
    if (!title) return std::move(title).take_error();
    auto markdown = args.string("markdown");
    if (!markdown) return std::move(markdown).take_error();
    if (trim_unicode_space(*markdown).empty()) return make_error("没有可发送的内容", ErrorCode::kInvalidArgument);
    if (markdown->size() > kMaxMarkdownBytes) return make_error("内容太长，无法发送到群", ErrorCode::kTooLarge);
    return Message{std::move(*id), title->value_or(""), std::move(*markdown)};
}

Result<std::vector<GroupPart>> parts_of(GroupPlatform platform, const Message& message) {
    auto parts = group_message_parts(platform, message.title, message.markdown);
    if (parts.size() > kMaxParts) {
        return make_error("内容太长：要分成 " + std::to_string(parts.size()) + " 条消息，最多 30 条，请删减后再发",
                          ErrorCode::kTooLarge);
    }
    return parts;
}

Json parts_json(const std::vector<GroupPart>& parts) {
    Json array = Json::array();
    for (const auto& part : parts) array.push_back(Json{{"title", part.title}, {"markdown", part.markdown}});
    return Json{{"parts", std::move(array)}};
}

asio::awaitable<CommandResult> send_to_group(std::shared_ptr<GroupService> service, CommandArgs args,
                                             CommandContext& context) {
    auto message = decode_message(args);
    if (!message) co_return std::move(message).take_error();
    auto target = co_await find_target(*service, context, message->id);
    if (!target) co_return std::move(target).take_error();
    auto parts = parts_of(target->settings.platform, *message);
    if (!parts) co_return std::move(parts).take_error();
    const std::size_t count = parts->size();
    for (std::size_t i = 0; i < count; ++i) {
        const GroupPart& part = (*parts)[i];
        const GroupPlatform platform = target->settings.platform;
        BodyFor body_for = [&part, platform](const std::optional<GroupSignature>& signature) {
            return group_part_body(platform, part, signature);
        };
        const GroupReply reply = co_await deliver(*service, context, *target, std::move(body_for));
        if (reply.ok) continue;
        std::string text = reply.message;
        if (count > 1) {
            text = "第 " + std::to_string(i + 1) + "/" + std::to_string(count) + " 条没有发出（前 " +
                   std::to_string(i) + " 条已发送）：" + text;
        }
        co_return Json{{"ok", false}, {"parts", i}, {"message", std::move(text)}};
    }
    std::string text = "已发送到「" + target->settings.name + "」";
    if (count > 1) text += "，共 " + std::to_string(count) + " 条";
    co_return Json{{"ok", true}, {"parts", count}, {"message", std::move(text)}};
}

asio::awaitable<CommandResult> test_group(std::shared_ptr<GroupService> service, CommandArgs args,
                                          CommandContext& context) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto target = co_await find_target(*service, context, *id);
    if (!target) co_return std::move(target).take_error();
    const GroupPlatform platform = target->settings.platform;
    BodyFor body_for = [platform](const std::optional<GroupSignature>& signature) {
        return group_test_body(platform, signature);
    };
    const GroupReply reply = co_await deliver(*service, context, *target, std::move(body_for));
    std::string text = reply.message;
    if (reply.ok) text = "连接成功，测试消息已发送到「" + target->settings.name + "」";
    co_return Json{{"ok", reply.ok}, {"message", std::move(text)}};
}

Result<GroupChange> decode_change(const CommandArgs& args) {
    GroupChange change;
    auto id = args.optional_string("id");
    if (!id) return std::move(id).take_error();
    auto platform_name = args.string("platform");
    if (!platform_name) return std::move(platform_name).take_error();
    const auto platform = parse_group_platform(*platform_name);
    if (!platform) return make_error("不支持的群平台: " + *platform_name, ErrorCode::kInvalidArgument);
    auto name = args.string("name");
    if (!name) return std::move(name).take_error();
    auto url = args.optional_string("webhookUrl");
    if (!url) return std::move(url).take_error();
    auto secret = args.optional_string("secret");
    if (!secret) return std::move(secret).take_error();
    return GroupChange{std::move(*id), *platform, std::move(*name), std::move(*url), std::move(*secret)};
}

// Runs a registry call on the blocking pool (keyring and disk) and answers its JSON.
template <class Work>
asio::awaitable<CommandResult> on_blocking_pool(CommandContext& context, Work work) {
    auto answer = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return answer;
}

}  // namespace

GroupService::GroupService(std::shared_ptr<GroupRegistry> registry_in, Pause pause_in)
    : registry(std::move(registry_in)), pause(pause_in ? std::move(pause_in) : Pause(pause_for)) {}

void register_group_commands(CommandSurface& surface, std::shared_ptr<GroupService> service) {
    surface.add_async("list_groups", {}, [service](CommandArgs, CommandContext& context) {
        auto work = [registry = service->registry]() -> CommandResult {
            auto listings = registry->list();
            if (!listings) return std::move(listings).take_error();
            Json array = Json::array();
            for (const auto& listing : *listings) array.push_back(to_json(listing));
            return array;
        };
        return on_blocking_pool(context, std::move(work));
    });
    surface.add_async("save_group", {"id", "platform", "name", "webhookUrl", "secret"},
                      [service](CommandArgs args, CommandContext& context) {
                          auto change = decode_change(args);
                          auto work = [service, change = std::move(change)]() -> CommandResult {
                              if (!change) return Error{change.error(), change.error_code()};
                              auto saved = service->registry->save(*change);
                              if (!saved) return std::move(saved).take_error();
                              // A changed address is another robot, with its own pace.
                              if (change->webhook_url) service->pacer.forget(saved->settings.id);
                              return to_json(*saved);
                          };
                          return on_blocking_pool(context, std::move(work));
                      });
    surface.add_async("delete_group", {"id"}, [service](CommandArgs args, CommandContext& context) {
        auto id = args.string("id");
        auto work = [service, id = std::move(id)]() -> CommandResult {
            if (!id) return Error{id.error(), id.error_code()};
            if (auto removed = service->registry->remove(*id); !removed) return std::move(removed).take_error();
            service->pacer.forget(*id);
            return Json(nullptr);
        };
        return on_blocking_pool(context, std::move(work));
    });
    surface.add_async("preview_group_message", {"id", "title", "markdown"},
                      [service](CommandArgs args, CommandContext& context) {
                          auto message = decode_message(args);
                          auto work = [service, message = std::move(message)]() -> CommandResult {
                              if (!message) return Error{message.error(), message.error_code()};
                              auto group = service->registry->settings(message->id);
                              if (!group) return std::move(group).take_error();
                              auto parts = parts_of(group->platform, *message);
                              if (!parts) return std::move(parts).take_error();
                              return parts_json(*parts);
                          };
                          return on_blocking_pool(context, std::move(work));
                      });
    surface.add_async("test_group", {"id"}, [service](CommandArgs args, CommandContext& context) {
        return test_group(service, std::move(args), context);
    });
    surface.add_async("send_to_group", {"id", "title", "markdown"},
                      [service](CommandArgs args, CommandContext& context) {
                          return send_to_group(service, std::move(args), context);
                      });
}

}  // namespace koripan
