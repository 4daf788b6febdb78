#include "tools/commands.hpp"

#include "ipc/command_surface.hpp"
#include "tools/catalogue.hpp"
#include "tools/dispatch.hpp"

namespace koripan::tools {

void register_commands(CommandSurface& surface) {
    surface.add_sync("list_tools", {}, [](const CommandArgs&, CommandContext&) -> CommandResult {
        Json list = Json::array();
        for (const ToolDescriptor& tool : tool_catalogue()) list.push_back(to_json(tool));
        return list;
    });
    surface.add_sync("execute_tool", {"toolId", "params"},
                     [](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto tool_id = args.string("toolId");
                         if (!tool_id) return std::move(tool_id).take_error();
                         auto params = args.value("params");
                         if (!params) return std::move(params).take_error();
                         auto result = execute_tool(*tool_id, **params);
                         if (!result) return std::move(result).take_error();
                         // Converting keeps the result's ascending key order.
                         return Json(*result);
                     });
}

}  // namespace koripan::tools
