#include "menu/commands.hpp"

#include "ipc/command_surface.hpp"
#include "menu/analysis.hpp"
#include "menu/request.hpp"

namespace koripan::menu {

namespace {

// Reading a 100,000-row export takes a moment: it runs on the blocking pool.
asio::awaitable<CommandResult> analyze_menu_command(CommandArgs args, CommandContext& context) {
    auto raw = args.value("request");
    if (!raw) co_return std::move(raw).take_error();
    auto request = decode_menu_request(**raw);
    if (!request) co_return std::move(request).take_error();
    auto work = [request = std::move(*request)]() -> CommandResult { return analyze_menu(request); };
    CommandResult result = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return result;
}

}  // namespace

void register_commands(CommandSurface& surface) { surface.add_async("analyze_menu", analyze_menu_command); }

}  // namespace koripan::menu
