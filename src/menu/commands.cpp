#include "menu/commands.hpp"

#include "ipc/command_surface.hpp"
#include "menu/analysis.hpp"
#include "menu/request.hpp"
#include "menu/stored_files.hpp"

namespace koripan::menu {

namespace {

// Reading a 100,000-row export takes a moment: it runs on the blocking pool,
// with the reading of any attached file.
asio::awaitable<CommandResult> analyze_menu_command(CommandArgs args, CommandContext& context,
                                                    std::shared_ptr<history::HistoryService> history) {
    auto raw = args.value("request");
    if (!raw) co_return std::move(raw).take_error();
    auto sources = decode_menu_request(**raw);
    if (!sources) co_return std::move(sources).take_error();
    auto work = [sources = std::move(*sources), history, &context]() mutable -> CommandResult {
        auto request = fetch_sources(std::move(sources), stored_attachment_fetcher(*history, context.state));
        if (!request) return std::move(request).take_error();
        return analyze_menu(*request);
    };
    CommandResult result = co_await run_blocking(context.runtime.blocking_executor(), std::move(work));
    co_return result;
}

}  // namespace

void register_commands(CommandSurface& surface, std::shared_ptr<history::HistoryService> history) {
    surface.add_async("analyze_menu", {"request"}, [history](CommandArgs args, CommandContext& context) {
        return analyze_menu_command(std::move(args), context, history);
    });
}

}  // namespace koripan::menu
