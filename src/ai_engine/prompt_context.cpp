#include "ai_engine/prompt_context.hpp"

#include "skill_manager/catalogue.hpp"

namespace koripan::ai_engine {

namespace {

// Four bytes per character at most, so the character cap is always reachable.
constexpr std::size_t kSkillDocumentBytes = kSkillDocumentCharacters * 4 + 4;

}  // namespace

PromptContext prompt_context_for(const ChatRequest& request, const std::filesystem::path& skills_root) {
    PromptContext context;
    if (request.use_skill) {
        if (auto skill = skill_manager::find_catalogue_skill(*request.use_skill)) {
            context.skill = SkillDetails{skill->name, skill->module_name, skill->description,
                                         skill_manager::read_skill_document(skills_root, skill->id, kSkillDocumentBytes)
                                             .value_or(std::string())};
        }
    }
    if (request.expert) {
        if (auto expert = skill_manager::find_expert(*request.expert)) {
            context.expert = ExpertPersona{expert->name, expert->role, expert->description, expert->skills};
        }
    }
    return context;
}

}  // namespace koripan::ai_engine
