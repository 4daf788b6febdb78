// One skill of the library, as the skill queries return it.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"

namespace koripan::skill_manager {

struct SkillRecord {
    std::string id;  // "v4-" + skill folder name, or a built-in's fixed id
    std::string name;
    std::string category;     // display name of the category row
    std::string subcategory;  // the category's folder relative to the skills root
    std::string description;
    std::vector<std::string> tags;
    std::string version;
    bool has_references = false;
    std::string file_path;  // path of the SKILL.md as built while loading

    bool operator==(const SkillRecord&) const = default;
};

// The JSON object with the members in declaration order.
Json to_json(const SkillRecord& skill);

}  // namespace koripan::skill_manager
