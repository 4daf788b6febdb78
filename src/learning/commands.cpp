#include "learning/commands.hpp"

#include "ipc/command_surface.hpp"
#include "learning/feedback.hpp"
#include "learning/learning_state.hpp"
#include "learning/memories.hpp"
#include "learning/memory_store.hpp"
#include "learning/owner_rules.hpp"
#include "learning/review.hpp"

namespace koripan::learning {

namespace {

constexpr int kCommandMemoryLimit = 5;

// Runs `work` on the open learning state while holding the learning slot, or
// fails with "学习系统未初始化" when the database was not opened at start.
template <class Work>
CommandResult with_learning(Guarded<LearningSlot>& learning_slot, Work work) {
    auto slot = learning_slot.lock();
    if (!slot) return std::move(slot).take_error();
    const std::shared_ptr<LearningState>& learning = **slot;
    if (!learning) return make_error(kLearningNotInitialised, ErrorCode::kStorage);
    return work(*learning);
}

template <class T>
CommandResult to_command_result(Result<T> result) {
    if (!result) return std::move(result).take_error();
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(std::move(*result));
    }
}

template <class T>
Json json_array(const std::vector<T>& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(to_json(item));
    return array;
}

Result<MemoryChanges> decode_memory_changes(const CommandArgs& args) {
    MemoryChanges changes;
    auto content = args.optional_string("content");
    if (!content) return std::move(content).take_error();
    auto category = args.optional_string("category");
    if (!category) return std::move(category).take_error();
    changes.content = std::move(*content);
    changes.category = std::move(*category);
    // Present and null removes the expiry; absent keeps it.
    if (auto raw = args.value("expiresAt")) {
        if ((*raw)->is_null()) {
            changes.expires_at.emplace(std::nullopt);
        } else {
            auto text = decode::as_string(**raw);
            if (!text) return args.wrap("expiresAt", std::move(text).take_error());
            changes.expires_at.emplace(std::move(*text));
        }
    }
    return changes;
}

asio::awaitable<CommandResult> submit_feedback_command(Guarded<LearningSlot>& learning_slot, CommandArgs args) {
    auto request = args.record("req", decode_feedback_request);
    if (!request) co_return std::move(request).take_error();
    // A few short statements: they run right here, and no lock is held across
    // a suspension.
    CommandResult result = with_learning(
        learning_slot, [&](LearningState& learning) { return to_command_result(submit_feedback(learning, *request)); });
    co_return result;
}

}  // namespace

void register_commands(CommandSurface& surface, Guarded<LearningSlot>& learning_slot) {
    surface.add_async("submit_feedback", {"req"}, [&learning_slot](CommandArgs args, CommandContext&) {
        return submit_feedback_command(learning_slot, std::move(args));
    });

    surface.add_sync("record_implicit_feedback", {"messageId", "actionType"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto message_id = args.string("messageId");
                         if (!message_id) return std::move(message_id).take_error();
                         auto action_type = args.string("actionType");
                         if (!action_type) return std::move(action_type).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(record_implicit_feedback(learning, *message_id, *action_type));
                         });
                     });

    surface.add_sync("get_learning_stats", {}, [&learning_slot](const CommandArgs&, CommandContext&) -> CommandResult {
        return with_learning(learning_slot, [](LearningState& learning) -> CommandResult {
            auto stats = get_learning_stats(learning);
            if (!stats) return std::move(stats).take_error();
            return to_json(*stats);
        });
    });

    surface.add_sync("get_negative_cases", {}, [&learning_slot](const CommandArgs&, CommandContext&) -> CommandResult {
        return with_learning(learning_slot, [](LearningState& learning) -> CommandResult {
            auto cases = get_negative_cases(learning);
            if (!cases) return std::move(cases).take_error();
            return json_array(*cases);
        });
    });

    surface.add_sync("resolve_case", {"caseId", "note"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto case_id = args.int64("caseId");
                         if (!case_id) return std::move(case_id).take_error();
                         auto note = args.optional_string("note");
                         if (!note) return std::move(note).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(resolve_case(learning, *case_id, *note));
                         });
                     });

    surface.add_sync("get_active_rules", {}, [&learning_slot](const CommandArgs&, CommandContext&) -> CommandResult {
        return with_learning(learning_slot, [](LearningState& learning) -> CommandResult {
            auto rules = get_active_rules(learning);
            if (!rules) return std::move(rules).take_error();
            return json_array(*rules);
        });
    });

    surface.add_sync("add_owner_redline", {"text"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto text = args.string("text");
                         if (!text) return std::move(text).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(add_owner_redline(learning, *text));
                         });
                     });

    surface.add_sync("update_owner_redline", {"id", "text"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto id = args.int64("id");
                         if (!id) return std::move(id).take_error();
                         auto text = args.string("text");
                         if (!text) return std::move(text).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(update_owner_redline(learning, *id, *text));
                         });
                     });

    surface.add_sync("delete_owner_redline", {"id"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto id = args.int64("id");
                         if (!id) return std::move(id).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(delete_owner_redline(learning, *id));
                         });
                     });

    surface.add_sync("add_memory", {"request"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto memory = args.record("request", decode_new_memory);
                         if (!memory) return std::move(memory).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) -> CommandResult {
                             auto added = add_memory(learning, *memory);
                             if (!added) return std::move(added).take_error();
                             return to_json(*added);
                         });
                     });

    surface.add_sync("list_memories", {"query", "category", "limit", "offset"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         MemoryListQuery query;
                         auto text = args.optional_string("query");
                         if (!text) return std::move(text).take_error();
                         auto category = args.optional_string("category");
                         if (!category) return std::move(category).take_error();
                         auto limit = args.optional_int64("limit", kDefaultListLimit);
                         if (!limit) return std::move(limit).take_error();
                         auto offset = args.optional_int64("offset", 0);
                         if (!offset) return std::move(offset).take_error();
                         query.query = std::move(*text);
                         query.category = std::move(*category);
                         query.limit = *limit;
                         query.offset = *offset;
                         return with_learning(learning_slot, [&](LearningState& learning) -> CommandResult {
                             auto page = list_memories(learning, query);
                             if (!page) return std::move(page).take_error();
                             return to_json(*page);
                         });
                     });

    surface.add_sync("update_memory", {"id", "content", "category", "expiresAt"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto id = args.int64("id");
                         if (!id) return std::move(id).take_error();
                         auto changes = decode_memory_changes(args);
                         if (!changes) return std::move(changes).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) -> CommandResult {
                             auto updated = update_memory(learning, *id, *changes);
                             if (!updated) return std::move(updated).take_error();
                             return to_json(*updated);
                         });
                     });

    surface.add_sync("delete_memory", {"id"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto id = args.int64("id");
                         if (!id) return std::move(id).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) {
                             return to_command_result(delete_memory(learning, *id));
                         });
                     });

    surface.add_sync("search_memories", {"query"},
                     [&learning_slot](const CommandArgs& args, CommandContext&) -> CommandResult {
                         auto query = args.string("query");
                         if (!query) return std::move(query).take_error();
                         return with_learning(learning_slot, [&](LearningState& learning) -> CommandResult {
                             auto found = find_memories(learning, *query, kCommandMemoryLimit);
                             if (!found) return std::move(found).take_error();
                             return json_array(*found);
                         });
                     });
}

}  // namespace koripan::learning
