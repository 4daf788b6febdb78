#include "auth/commands.hpp"

#include "auth/auth.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::auth {

namespace {

Result<LoginRequest> decode_login_request(const Json& object) {
    auto email = decode::string_field(object, "email");
    if (!email) return std::move(email).take_error();
    auto password = decode::string_field(object, "password");
    if (!password) return std::move(password).take_error();
    return LoginRequest{std::move(*email), std::move(*password)};
}

Result<RegisterRequest> decode_register_request(const Json& object) {
    auto email = decode::string_field(object, "email");
    if (!email) return std::move(email).take_error();
    auto password = decode::string_field(object, "password");
    if (!password) return std::move(password).take_error();
    auto name = decode::string_field(object, "name");
    if (!name) return std::move(name).take_error();
    return RegisterRequest{std::move(*email), std::move(*password), std::move(*name)};
}

CommandResult answer(Result<AuthResponse> response) {
    if (!response) return std::move(response).take_error();
    return to_json(*response);
}

// Password hashing takes a noticeable fraction of a second and the store is
// plain file work, so both commands run on the blocking pool and leave the
// task threads free.
asio::awaitable<CommandResult> login_command(CommandArgs args, CommandContext& context) {
    auto decoded = args.record("request", decode_login_request);
    if (!decoded) co_return std::move(decoded).take_error();
    auto work = [request = std::move(*decoded), &env = context.env, &app_state = context.state.app_state] {
        return login(env, request, app_state);
    };
    auto response = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return answer(std::move(response));
}

asio::awaitable<CommandResult> register_command(CommandArgs args, CommandContext& context) {
    auto decoded = args.record("request", decode_register_request);
    if (!decoded) co_return std::move(decoded).take_error();
    auto work = [request = std::move(*decoded), &env = context.env] { return register_account(env, request); };
    auto response = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return answer(std::move(response));
}

CommandResult logout_command(const CommandArgs&, CommandContext& context) {
    auto done = logout(context.env, context.state.app_state);
    if (!done) return std::move(done).take_error();
    return Json(nullptr);
}

}  // namespace

void register_commands(CommandSurface& surface) {
    surface.add_async("login", {"request"}, login_command);
    surface.add_async("register", {"request"}, register_command);
    surface.add_sync("logout", {}, logout_command);
}

}  // namespace koripan::auth
