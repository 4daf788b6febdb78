// The attachment commands: `add_attachment` (`request` = {fileName,
// dataBase64}) → {id, fileName, kind, size, summary}, and `get_attachment`
// (`id`) → the same with `mediaType` and `dataBase64`, for a thumbnail. Both
// run on the blocking pool, for the signed-in account only.
#pragma once

#include <memory>

#include "history/history_service.hpp"

namespace koripan {
class CommandSurface;
}

namespace koripan::attachments {

void register_commands(CommandSurface& surface, std::shared_ptr<history::HistoryService> history);

}  // namespace koripan::attachments
