// The command surface: named commands the page calls with a JSON object of
// named arguments, each answering a JSON value or one error text. Sync commands
// run on the caller's (UI) executor; async ones as coroutines on the runtime.
// It knows nothing about transports.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/asio.hpp"
#include "common/decode.hpp"
#include "common/environment.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/process_state.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "ipc/event_bus.hpp"

namespace koripan {

// What a handler may reach besides its arguments.
struct CommandContext {
    ProcessState& state;
    EventBus& events;
    Runtime& runtime;
    const Environment& env;  // variables and clock; never the process's directly
    http::Client& http;      // every request to the outside world
    std::ostream& console;   // console lines; standard output in the app, a buffer in tests
};

// The argument keys a command reads, declared where it is registered. Reading
// a key it does not declare fails the call, so the list stays the truth, and
// the page's calls are checked against it.
using ArgumentKeys = std::vector<std::string>;

// The named arguments of one call. Every accessor fails with a text naming the
// command and the key, before the command does any work.
class CommandArgs {
public:
    CommandArgs(std::string command, Json object, std::shared_ptr<const ArgumentKeys> declared);

    const std::string& command() const { return command_; }

    Result<std::string> string(std::string_view key) const;
    // Absent or null both give an empty optional.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<std::int64_t> int64(std::string_view key) const;
    // Absent or null gives `fallback`.
    Result<std::int64_t> optional_int64(std::string_view key, std::int64_t fallback) const;
    // Any JSON value, null included; only a missing key fails. Points into the
    // arguments (valid while they live): a copy of a large or deep value would
    // cost memory and stack for nothing.
    Result<const Json*> value(std::string_view key) const;

    // A record argument: `decoder` takes the member object and answers
    // Result<T>; its error (such as "missing field `email`") is wrapped.
    template <class Decoder>
    auto record(std::string_view key, Decoder decoder) const -> decltype(decoder(std::declval<const Json&>())) {
        auto raw = value(key);
        if (!raw) return std::move(raw).take_error();
        if (auto object = decode::expect_object(**raw); !object) return wrap(key, std::move(object).take_error());
        auto decoded = decoder(**raw);
        if (!decoded) return wrap(key, std::move(decoded).take_error());
        return decoded;
    }

    Error wrap(std::string_view key, Error inner) const;

private:
    Result<void> check_declared(std::string_view key) const;

    std::string command_;
    Json object_;
    std::shared_ptr<const ArgumentKeys> declared_;
};

using CommandResult = Result<Json>;
using SyncHandler = std::function<CommandResult(const CommandArgs&, CommandContext&)>;
using AsyncHandler = std::function<asio::awaitable<CommandResult>(CommandArgs, CommandContext&)>;
enum class CommandMode { Sync, Async };

class CommandSurface {
public:
    using Reply = std::function<void(CommandResult)>;

    CommandSurface(ProcessState& state, EventBus& events, Runtime& runtime, const Environment& env, http::Client& http,
                   std::ostream& console);

    void add_sync(std::string name, ArgumentKeys keys, SyncHandler handler);
    void add_async(std::string name, ArgumentKeys keys, AsyncHandler handler);

    std::optional<CommandMode> mode(const std::string& name) const;
    // The registered names, sorted.
    std::vector<std::string> names() const;
    // The keys `name` declares; null for an unknown command.
    const ArgumentKeys* argument_keys(const std::string& name) const;

    // Runs a command. A sync command runs now on the calling thread and replies
    // before this returns; an async command is started on the runtime and
    // replies later from a runtime thread. Unknown names, argument errors and
    // exceptions all reply with one error text.
    void invoke(const std::string& name, Json args, Reply reply);

    // Convenience for tests and tools: runs to completion and returns.
    CommandResult call(const std::string& name, Json args);

    CommandContext& context() { return context_; }

private:
    struct Entry {
        CommandMode mode;
        std::shared_ptr<const ArgumentKeys> keys;
        SyncHandler sync;
        AsyncHandler async;
    };

    CommandContext context_;
    std::map<std::string, Entry> commands_;
};

std::string unknown_command_error(const std::string& name);

// The named arguments of a call from their JSON text, as both transports
// receive them: an empty text is no arguments; otherwise a JSON object nested
// at most 256 levels. The error says what is wrong ("invalid args for command
// `x`: parse error at line 1, column 9: ...") without quoting the body.
Result<Json> parse_command_args(const std::string& command, std::string_view body);

}  // namespace koripan
