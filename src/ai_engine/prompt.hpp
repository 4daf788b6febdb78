// The texts put in front of the model (system prompt and its sections) and the
// replies given when no model can be asked.
#pragma once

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

// Base prompt, then the skill section when a skill is chosen (an empty name
// still gives the section), then the extra text (learned rules and memories).
std::string build_system_prompt(const std::optional<std::string>& skill,
                                const std::optional<std::string>& extra_text);

// "- [{category}] {content}" per memory under its heading; nothing for no memories.
std::optional<std::string> build_memory_section(const std::vector<RecalledMemory>& memories);

// The answer when the chosen model has no key: a greeting for questions that
// contain 你好, else a summary naming the matched skills.
std::string offline_reply(std::string_view question, const std::vector<std::string_view>& skill_names);

}  // namespace koripan::ai_engine
