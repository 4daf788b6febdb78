#include "ipc/command_surface.hpp"

#include <future>
#include <memory>

#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan {

CommandArgs::CommandArgs(std::string command, Json object, std::shared_ptr<const ArgumentKeys> declared)
    : command_(std::move(command)), object_(std::move(object)), declared_(std::move(declared)) {}

Result<void> CommandArgs::check_declared(std::string_view key) const {
    if (declared_) {
        for (const auto& name : *declared_) {
            if (name == key) return {};
        }
    }
    return make_error("command `" + command_ + "` reads argument `" + std::string(key) +
                      "`, which its registration does not declare");
}

Error CommandArgs::wrap(std::string_view key, Error inner) const {
    return make_error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + inner.text,
                      ErrorCode::kInvalidArgument);
}

Result<const Json*> CommandArgs::value(std::string_view key) const {
    if (auto declared = check_declared(key); !declared) return std::move(declared).take_error();
    if (object_.is_object()) {
        const auto it = object_.find(std::string(key));
        if (it != object_.end()) return &*it;
    }
    return make_error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
                          " missing required key " + std::string(key),
                      ErrorCode::kInvalidArgument);
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    auto raw = value(key);
    if (!raw) return std::move(raw).take_error();
    auto text = decode::as_string(**raw);
    if (!text) return wrap(key, std::move(text).take_error());
    return text;
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    if (auto declared = check_declared(key); !declared) return std::move(declared).take_error();
    if (!object_.is_object()) return std::optional<std::string>();
    const auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::optional<std::string>();
    auto text = decode::as_string(*it);
    if (!text) return wrap(key, std::move(text).take_error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> CommandArgs::int64(std::string_view key) const {
    auto raw = value(key);
    if (!raw) return std::move(raw).take_error();
    auto number = decode::as_int64(**raw);
    if (!number) return wrap(key, std::move(number).take_error());
    return number;
}

Result<std::int64_t> CommandArgs::optional_int64(std::string_view key, std::int64_t fallback) const {
    if (auto declared = check_declared(key); !declared) return std::move(declared).take_error();
    auto raw = value(key);
    if (!raw || (*raw)->is_null()) return fallback;
    auto number = decode::as_int64(**raw);
    if (!number) return wrap(key, std::move(number).take_error());
    return number;
}

std::string unknown_command_error(const std::string& name) { return "command " + capped_echo(name) + " not found"; }

Result<Json> parse_command_args(const std::string& command, std::string_view body) {
    if (body.empty()) return Json::object();
    const std::string prefix = "invalid args for command `" + command + "`: ";
    auto parsed = parse_json(body);
    if (!parsed) return make_error(prefix + parsed.error(), ErrorCode::kInvalidArgument);
    if (!parsed->is_object()) return make_error(prefix + "the body must be a JSON object", ErrorCode::kInvalidArgument);
    return parsed;
}

CommandSurface::CommandSurface(ProcessState& state, EventBus& events, Runtime& runtime, const Environment& env,
                               http::Client& http, std::ostream& console)
    : context_{state, events, runtime, env, http, console} {}

void CommandSurface::add_sync(std::string name, ArgumentKeys keys, SyncHandler handler) {
    commands_[std::move(name)] =
        Entry{CommandMode::Sync, std::make_shared<const ArgumentKeys>(std::move(keys)), std::move(handler), {}};
}

void CommandSurface::add_async(std::string name, ArgumentKeys keys, AsyncHandler handler) {
    commands_[std::move(name)] =
        Entry{CommandMode::Async, std::make_shared<const ArgumentKeys>(std::move(keys)), {}, std::move(handler)};
}

const ArgumentKeys* CommandSurface::argument_keys(const std::string& name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : it->second.keys.get();
}

std::optional<CommandMode> CommandSurface::mode(const std::string& name) const {
    const auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second.mode;
}

std::vector<std::string> CommandSurface::names() const {
    std::vector<std::string> names;
    names.reserve(commands_.size());
    for (const auto& [name, entry] : commands_) names.push_back(name);
    return names;
}

void CommandSurface::invoke(const std::string& name, Json args, Reply reply) {
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        reply(make_error(unknown_command_error(name), ErrorCode::kNotFound));
        return;
    }
    CommandArgs decoded(name, std::move(args), it->second.keys);
    if (it->second.mode == CommandMode::Sync) {
        CommandResult result = make_error("");
        try {
            result = it->second.sync(decoded, context_);
        } catch (const std::exception& e) {
            result = make_error(e.what());
        } catch (...) {
            result = make_error("unknown failure in command " + name);
        }
        reply(std::move(result));
        return;
    }
    auto handler = it->second.async;
    asio::co_spawn(
        context_.runtime.executor(),
        [handler, decoded = std::move(decoded), reply = std::move(reply), name,
         this]() mutable -> asio::awaitable<void> {
            std::optional<CommandResult> result;
            try {
                result.emplace(co_await handler(std::move(decoded), context_));
            } catch (const std::exception& e) {
                result.emplace(make_error(e.what()));
            } catch (...) {
                result.emplace(make_error("unknown failure in command " + name));
            }
            reply(std::move(*result));
        },
        asio::detached);
}

CommandResult CommandSurface::call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    invoke(name, std::move(args), [promise](CommandResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

}  // namespace koripan
