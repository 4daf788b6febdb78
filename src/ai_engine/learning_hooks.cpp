#include "ai_engine/learning_hooks.hpp"

namespace koripan::ai_engine {

Result<std::optional<std::string>> read_adaptive_rules(Guarded<LearningSlot>& slot) {
    auto locked = slot.lock();
    if (!locked) return std::move(locked).take_error();
    if (!**locked) return std::optional<std::string>();
    return std::optional<std::string>();
}

std::optional<std::string> recall_memory_section(Guarded<LearningSlot>& slot, const std::string& question) {
    if (question.empty()) return std::nullopt;
    auto locked = slot.lock();
    if (!locked || !**locked) return std::nullopt;
    return std::nullopt;
}

}  // namespace koripan::ai_engine
