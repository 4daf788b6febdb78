#include "ai_engine/learning_hooks.hpp"

#include <exception>

#include "ai_engine/prompt.hpp"
#include "learning/guidance.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"

namespace koripan::ai_engine {

namespace {

constexpr int kRecalledMemories = 3;

}  // namespace

Result<std::optional<std::string>> read_adaptive_rules(Guarded<LearningSlot>& slot) {
    auto locked = slot.lock();
    if (!locked) return std::move(locked).take_error();
    const LearningSlot& learning = **locked;
    if (!learning) return std::optional<std::string>();
    return learning::build_adaptive_rules_section(*learning);
}

std::optional<std::string> recall_memory_section(Guarded<LearningSlot>& slot, const std::string& question) {
    if (question.empty()) return std::nullopt;
    std::vector<RecalledMemory> recalled;
    try {
        auto locked = slot.lock();
        if (!locked) return std::nullopt;
        const LearningSlot& learning = **locked;
        if (!learning) return std::nullopt;
        auto found = learning::recall_memories(*learning, question, kRecalledMemories);
        if (!found) return std::nullopt;
        for (auto& entry : *found) recalled.push_back({std::move(entry.category), std::move(entry.content)});
    } catch (const std::exception&) {
        // The lock is marked poisoned on the way out; the question is answered without memories.
        return std::nullopt;
    }
    return build_memory_section(recalled);
}

}  // namespace koripan::ai_engine
