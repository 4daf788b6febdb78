// The page's catalogue files (ui/src/data/skillModules.json and experts.json),
// built into the program at configure time so the page and the back end read
// one source. Constant data; safe from any thread.
#pragma once

#include <string_view>

namespace koripan::skill_manager {

extern const std::string_view kSkillCatalogueJson;
extern const std::string_view kExpertCatalogueJson;

}  // namespace koripan::skill_manager
