#include "skill_manager/skill_record.hpp"

namespace koripan::skill_manager {

Json to_json(const SkillRecord& skill) {
    Json object = Json::object();
    object["id"] = skill.id;
    object["name"] = skill.name;
    object["category"] = skill.category;
    object["subcategory"] = skill.subcategory;
    object["description"] = skill.description;
    object["tags"] = skill.tags;
    object["version"] = skill.version;
    object["has_references"] = skill.has_references;
    object["file_path"] = skill.file_path;
    return object;
}

}  // namespace koripan::skill_manager
