// Registers `analyze_menu` on the command surface. Its {attachmentId} sources
// are the signed-in account's attachments, read from `history`.
#pragma once

#include <memory>

#include "history/history_service.hpp"

namespace koripan {
class CommandSurface;
}

namespace koripan::menu {

void register_commands(CommandSurface& surface, std::shared_ptr<history::HistoryService> history);

}  // namespace koripan::menu
