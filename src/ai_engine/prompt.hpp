// The texts put in front of the model (system prompt and its sections) and the
// replies given when no model can be asked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan::ai_engine {

// One remembered piece of experience offered to the model.
struct RecalledMemory {
    std::string category;
    std::string content;
};

// What the catalogue and the skills folder say about the chosen skill.
struct SkillDetails {
    std::string name;
    std::string module_name;
    std::string description;
    std::string document;  // SKILL.md text, empty when the folder holds none
};

// The expert whose conversation the question belongs to.
struct ExpertPersona {
    std::string name;
    std::string role;
    std::string description;
    std::vector<std::string> skills;
};

struct PromptContext {
    std::optional<SkillDetails> skill;
    std::optional<ExpertPersona> expert;
    // The owner's store profile section (build_store_profile_section).
    std::optional<std::string> store_profile;
};

// At most this many characters of a skill's SKILL.md go into the prompt.
inline constexpr std::size_t kSkillDocumentCharacters = 4000;

// Base prompt; then the skill section when a skill is chosen (an empty name
// still gives the section), whose first line stays "当前正在使用专业Skill：[…]"
// and which goes on with the skill's details when known; then the expert's
// persona; then the extra text (learned rules and memories). With a store
// profile, the profile section follows the extra text and the persona comes
// last, after it.
std::string build_system_prompt(const std::optional<std::string>& skill, const std::optional<std::string>& extra_text,
                                const PromptContext& context = {});

// "- [{category}] {content}" per memory under its heading; nothing for no memories.
std::optional<std::string> build_memory_section(const std::vector<RecalledMemory>& memories);

// "## 🏪 我的门店" with one "- " line per filled field, ending with the
// instruction not to ask again; nothing for no lines.
std::optional<std::string> build_store_profile_section(const std::vector<std::string>& lines);

// The answer when the chosen model has no key: a greeting for questions that
// contain 你好, else a summary naming the matched skills.
std::string offline_reply(std::string_view question, const std::vector<std::string_view>& skill_names);

}  // namespace koripan::ai_engine
