#include "skill_manager/catalogue.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "common/json.hpp"
#include "common/private_files.hpp"
#include "common/utf8.hpp"
#include "skill_manager/catalogue_data.hpp"

namespace koripan::skill_manager {

namespace {

// A skill document is a few kilobytes; a larger file in its place is not read.
constexpr std::size_t kMaxSkillFileBytes = 4 * 1024 * 1024;

// Folders of the library that hold skill folders (see library.cpp).
constexpr std::array<std::string_view, 6> kSkillFolders{"kori-pan-v4/L1-daily",      "kori-pan-v4/L2-advanced",
                                                        "kori-pan-v4/L3-strategy",   "kori-pan-v4/L4-ecosystem",
                                                        "kori-pan-v4/_coordinators", "catering-tools"};

std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Catalogues {
    std::unordered_map<std::string, CatalogueSkill> skills;
    std::unordered_map<std::string, ExpertProfile> experts;
};

Catalogues parse_catalogues() {
    Catalogues catalogues;
    const Json modules = Json::parse(kSkillCatalogueJson, nullptr, false);
    if (modules.is_array()) {
        for (const Json& module : modules) {
            if (!module.is_object() || !module.contains("skills") || !module["skills"].is_array()) continue;
            const std::string module_name = text_member(module, "name");
            for (const Json& skill : module["skills"]) {
                if (!skill.is_object()) continue;
                CatalogueSkill entry{text_member(skill, "id"), module_name, text_member(skill, "name"),
                                     text_member(skill, "desc")};
                catalogues.skills.try_emplace(entry.id, entry);
            }
        }
    }
    const Json experts = Json::parse(kExpertCatalogueJson, nullptr, false);
    if (experts.is_array()) {
        for (const Json& expert : experts) {
            if (!expert.is_object()) continue;
            ExpertProfile profile{text_member(expert, "id"),
                                  text_member(expert, "name"),
                                  text_member(expert, "role"),
                                  text_member(expert, "description"),
                                  {}};
            if (expert.contains("skills") && expert["skills"].is_array()) {
                for (const Json& label : expert["skills"]) {
                    if (label.is_string()) profile.skills.push_back(label.get<std::string>());
                }
            }
            catalogues.experts.try_emplace(profile.id, profile);
        }
    }
    return catalogues;
}

const Catalogues& catalogues() {
    static const Catalogues parsed = parse_catalogues();
    return parsed;
}

bool is_plain_folder_name(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::optional<CatalogueSkill> find_catalogue_skill(std::string_view id) {
    const auto& skills = catalogues().skills;
    const auto found = skills.find(std::string(id));
    if (found == skills.end()) return std::nullopt;
    return found->second;
}

std::optional<ExpertProfile> find_expert(std::string_view id) {
    const auto& experts = catalogues().experts;
    const auto found = experts.find(std::string(id));
    if (found == experts.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> read_skill_document(const std::filesystem::path& root, std::string_view id,
                                               std::size_t max_bytes) {
    if (!is_plain_folder_name(id)) return std::nullopt;
    for (std::string_view folder : kSkillFolders) {
        const std::filesystem::path file = root / folder / id / "SKILL.md";
        auto read = read_regular_file(file, kMaxSkillFileBytes);
        if (!read || !*read) continue;
        std::string text = std::move(**read);
        if (text.size() > max_bytes) text.resize(max_bytes);
        // A cut in the middle of a character leaves an invalid tail, which
        // to_valid_utf8 turns into one replacement mark; drop it.
        std::string valid = to_valid_utf8(text);
        if (text.size() == max_bytes && valid.ends_with("\xEF\xBF\xBD")) valid.resize(valid.size() - 3);
        return valid;
    }
    return std::nullopt;
}

}  // namespace koripan::skill_manager
