#include "skill_manager/queries.hpp"

#include <algorithm>

#include "common/error_text.hpp"

namespace koripan::skill_manager {

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::vector<SkillRecord> filter_skills(std::vector<SkillRecord> skills, const std::optional<std::string>& category) {
    if (!category || category->empty()) return skills;
    const std::string& wanted = *category;
    std::erase_if(skills, [&](const SkillRecord& skill) {
        const bool matches = contains(skill.category, wanted) || contains(skill.subcategory, wanted) ||
                             std::any_of(skill.tags.begin(), skill.tags.end(),
                                         [&](const std::string& tag) { return contains(tag, wanted); });
        return !matches;
    });
    return skills;
}

Result<SkillRecord> find_skill(const std::vector<SkillRecord>& skills, const std::string& skill_id) {
    for (const SkillRecord& skill : skills) {
        if (skill_id.empty() || skill.id == skill_id || contains(skill.name, skill_id)) return skill;
    }
    return make_error("Skill '" + capped_echo(skill_id) + "' 不存在", ErrorCode::kNotFound);
}

}  // namespace koripan::skill_manager
