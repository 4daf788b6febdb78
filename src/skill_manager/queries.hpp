// Matching the loaded library against the arguments of the two skill queries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "skill_manager/skill_record.hpp"

namespace koripan::skill_manager {

// Keeps the skills whose category, subcategory or one of whose tags contains
// `category` (byte-exact); no filter, or an empty one, keeps everything.
std::vector<SkillRecord> filter_skills(std::vector<SkillRecord> skills, const std::optional<std::string>& category);

// The first skill whose id equals `skill_id` or whose name contains it; an
// empty `skill_id` gives the first skill. "Skill '{skill_id}' 不存在" otherwise.
Result<SkillRecord> find_skill(const std::vector<SkillRecord>& skills, const std::string& skill_id);

}  // namespace koripan::skill_manager
