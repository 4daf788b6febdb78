// The conversation history commands: list_conversations, get_conversation,
// save_conversation, delete_conversation, rename_conversation,
// export_conversation, export_all, import_conversations, and history_status
// (where history.db lives and whether it is usable). Each answers "请先登录"
// while no account is signed in and works only on the signed-in account's
// conversations; the database work runs on the runtime's blocking pool.
#pragma once

#include <memory>

#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::history {

void register_commands(CommandSurface& surface, std::shared_ptr<HistoryService> service);

}  // namespace koripan::history
