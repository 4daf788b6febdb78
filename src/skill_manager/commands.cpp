#include "skill_manager/commands.hpp"

#include "ipc/command_surface.hpp"
#include "skill_manager/library.hpp"
#include "skill_manager/queries.hpp"

namespace koripan::skill_manager {

void register_commands(CommandSurface& surface) {
    surface.add_sync("get_skills_list", {"category"},
                     [](const CommandArgs& args, CommandContext& context) -> CommandResult {
                         auto category = args.optional_string("category");
                         if (!category) return std::move(category).take_error();
                         Json list = Json::array();
                         for (const SkillRecord& skill :
                              filter_skills(load_skill_library(context.env, context.console), *category)) {
                             list.push_back(to_json(skill));
                         }
                         return list;
                     });
    surface.add_sync("get_skill_detail", {"skillId"},
                     [](const CommandArgs& args, CommandContext& context) -> CommandResult {
                         auto skill_id = args.string("skillId");
                         if (!skill_id) return std::move(skill_id).take_error();
                         auto skill = find_skill(load_skill_library(context.env, context.console), *skill_id);
                         if (!skill) return std::move(skill).take_error();
                         return to_json(*skill);
                     });
}

}  // namespace koripan::skill_manager
