// The skills and experts that the page offers, looked up by id, so the prompt
// can tell the model what a chosen skill or expert is. The catalogues are
// parsed once, on first use (thread-safe), and never change afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan::skill_manager {

struct CatalogueSkill {
    std::string id;
    std::string module_name;  // "菜单工程"
    std::string name;         // short Chinese name
    std::string description;  // one line
};

struct ExpertProfile {
    std::string id;
    std::string name;
    std::string role;
    std::string description;
    std::vector<std::string> skills;
};

std::optional<CatalogueSkill> find_catalogue_skill(std::string_view id);
std::optional<ExpertProfile> find_expert(std::string_view id);

// The text of the library's SKILL.md for a catalogue skill id: the first of
// <root>/<category folder>/<id>/SKILL.md that exists, read up to `max_bytes`
// and made valid UTF-8. Ids that are not plain folder names (letters, digits,
// "-", "_") never reach the file system.
std::optional<std::string> read_skill_document(const std::filesystem::path& root, std::string_view id,
                                               std::size_t max_bytes);

}  // namespace koripan::skill_manager
