#include "learning/commands.hpp"

#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "main/command_surface.hpp"

namespace koripan::learning {

namespace {

constexpr int kCommandMemoryLimit = 5;

// Runs `work` on the open learning state while holding the learning slot, or
// fails with "学习系统未初始化" when the database was not opened at start.
template <class Work>
CommandResult with_learning(ProcessState& state, Work work) {
    auto slot = state.learning.lock();
    if (!slot) return std::move(slot).take_error();
    const std::shared_ptr<LearningState>& learning = **slot;
    if (!learning) return make_error(kLearningNotInitialised);
    return work(*learning);
}

}  // namespace

void register_commands(CommandSurface& surface) {
    surface.add_sync("search_memories", [](const CommandArgs& args, CommandContext& context) -> CommandResult {
        auto query = args.string("query");
        if (!query) return std::move(query).take_error();
        return with_learning(context.state, [&](LearningState& learning) -> CommandResult {
            auto found = find_memories(learning, *query, kCommandMemoryLimit);
            if (!found) return std::move(found).take_error();
            Json entries = Json::array();
            for (const auto& entry : *found) entries.push_back(to_json(entry));
            return entries;
        });
    });
}

}  // namespace koripan::learning
