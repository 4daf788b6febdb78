#include "history/commands.hpp"

#include "common/error_text.hpp"
#include "common/utf8.hpp"
#include "history/records.hpp"

namespace koripan::history {

namespace {

constexpr const char* kNoSuchConversation = "对话不存在或已被删除";
constexpr std::int64_t kDefaultPageSize = 50;

using Service = std::shared_ptr<HistoryService>;

// The signed-in account's id: every conversation belongs to one.
Result<std::string> signed_in_account(ProcessState& state) {
    auto app = state.app_state.lock();
    if (!app) return std::move(app).take_error();
    if (!(*app)->is_authenticated || !(*app)->current_user) return not_signed_in_error();
    return (*app)->current_user->id;
}

// Runs `work(store, account)` on the blocking pool once the caller is known to
// be signed in and history is usable.
template <class Work>
asio::awaitable<CommandResult> on_history(CommandContext& context, const Service& service, Work work) {
    auto account = signed_in_account(context.state);
    if (!account) co_return std::move(account).take_error();
    auto store = service->store();
    if (!store) co_return std::move(store).take_error();
    auto job = [store = std::move(*store), account = std::move(*account), work = std::move(work)]() -> CommandResult {
        return work(*store, account);
    };
    CommandResult result = co_await run_blocking(context.runtime.blocking_executor(), std::move(job));
    co_return result;
}

Json summary_json(const ConversationSummary& summary, bool with_snippet) {
    Json out = Json::object();
    out["id"] = summary.id;
    out["title"] = summary.title;
    out["createdAt"] = summary.created_at;
    out["updatedAt"] = summary.updated_at;
    out["messageCount"] = summary.message_count;
    out["snippet"] = with_snippet ? Json(summary.snippet) : Json(nullptr);
    return out;
}

asio::awaitable<CommandResult> list_conversations(CommandArgs args, CommandContext& context, Service service) {
    auto query = args.optional_string("query");
    if (!query) co_return std::move(query).take_error();
    auto limit = args.optional_int64("limit", kDefaultPageSize);
    if (!limit) co_return std::move(limit).take_error();
    auto offset = args.optional_int64("offset", 0);
    if (!offset) co_return std::move(offset).take_error();
    std::optional<std::string> text = *query;
    if (text && trim_unicode_space(*text).empty()) text.reset();
    auto work = [text, limit = *limit, offset = *offset](HistoryStore& store,
                                                         const std::string& account) -> CommandResult {
        auto page = store.list(account, text, limit, offset);
        if (!page) return prefixed("读取对话列表失败: ", std::move(page).take_error(), ErrorCode::kStorage);
        Json items = Json::array();
        for (const auto& item : page->items) items.push_back(summary_json(item, text.has_value()));
        Json out = Json::object();
        out["total"] = page->total;
        out["totalExact"] = page->total_exact;
        out["items"] = std::move(items);
        return out;
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> get_conversation(CommandArgs args, CommandContext& context, Service service) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto work = [id = *id](HistoryStore& store, const std::string& account) -> CommandResult {
        auto found = store.get(account, id);
        if (!found) return prefixed("读取对话失败: ", std::move(found).take_error(), ErrorCode::kStorage);
        if (!*found) return make_error(kNoSuchConversation, ErrorCode::kNotFound);
        return encode_conversation(**found);
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> save_conversation(CommandArgs args, CommandContext& context, Service service) {
    auto raw = args.value("conversation");
    if (!raw) co_return std::move(raw).take_error();
    auto conversation = decode_conversation(**raw, false);
    if (!conversation) {
        co_return prefixed("保存对话失败: ", std::move(conversation).take_error(), ErrorCode::kInvalidArgument);
    }
    // Taken as the request comes in, before the wait for the blocking pool and
    // the database, so that saves of one conversation keep the order they came in.
    auto store = service->store();
    const std::uint64_t arrival = store ? (*store)->arrival_ticket() : 0;
    auto work = [conversation = std::move(*conversation), arrival](HistoryStore& store,
                                                                   const std::string& account) -> CommandResult {
        auto updated_at = store.save(account, conversation, arrival);
        if (!updated_at) return prefixed("保存对话失败: ", std::move(updated_at).take_error(), ErrorCode::kStorage);
        Json out = Json::object();
        out["id"] = conversation.id;
        out["updatedAt"] = *updated_at;
        return out;
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> delete_conversation(CommandArgs args, CommandContext& context, Service service) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto work = [id = *id](HistoryStore& store, const std::string& account) -> CommandResult {
        auto removed = store.remove(account, id);
        if (!removed) return prefixed("删除对话失败: ", std::move(removed).take_error(), ErrorCode::kStorage);
        if (!*removed) return make_error(kNoSuchConversation, ErrorCode::kNotFound);
        return Json(nullptr);
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> rename_conversation(CommandArgs args, CommandContext& context, Service service) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto title = args.string("title");
    if (!title) co_return std::move(title).take_error();
    // Full-width spaces typed with a Chinese input method go too.
    const std::string trimmed(trim_unicode_space(*title));
    if (trimmed.empty()) co_return make_error("对话标题不能为空", ErrorCode::kInvalidArgument);
    auto work = [id = *id, trimmed](HistoryStore& store, const std::string& account) -> CommandResult {
        auto updated_at = store.rename(account, id, trimmed);
        if (!updated_at) return prefixed("重命名对话失败: ", std::move(updated_at).take_error(), ErrorCode::kStorage);
        if (!*updated_at) return make_error(kNoSuchConversation, ErrorCode::kNotFound);
        Json out = Json::object();
        out["id"] = id;
        out["title"] = trimmed;
        out["updatedAt"] = **updated_at;
        return out;
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> export_conversation(CommandArgs args, CommandContext& context, Service service) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto format = args.string("format");
    if (!format) co_return std::move(format).take_error();
    if (*format != "markdown" && *format != "json") {
        co_return make_error("导出格式应为 markdown 或 json", ErrorCode::kInvalidArgument);
    }
    auto work = [id = *id, markdown = *format == "markdown"](HistoryStore& store,
                                                             const std::string& account) -> CommandResult {
        auto found = store.get(account, id);
        if (!found) return prefixed("导出对话失败: ", std::move(found).take_error(), ErrorCode::kStorage);
        if (!*found) return make_error(kNoSuchConversation, ErrorCode::kNotFound);
        // The JSON form is the backup file's, so that it imports again.
        if (markdown) return Json(to_markdown(**found));
        ExportWriter backup(store.now_text());
        backup.add(**found);
        return Json(std::move(backup).finish());
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> export_all(CommandArgs, CommandContext& context, Service service) {
    auto work = [](HistoryStore& store, const std::string& account) -> CommandResult {
        auto profile = store.store_profile(account);
        if (!profile) return prefixed("导出全部对话失败: ", std::move(profile).take_error(), ErrorCode::kStorage);
        ExportWriter backup(store.now_text(), *profile);
        auto done =
            store.for_each(account, [&backup](const StoredConversation& conversation) { backup.add(conversation); });
        if (!done) return prefixed("导出全部对话失败: ", std::move(done).take_error(), ErrorCode::kStorage);
        return Json(std::move(backup).finish());
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> import_conversations(CommandArgs args, CommandContext& context, Service service) {
    auto text = args.string("json");
    if (!text) co_return std::move(text).take_error();
    auto work = [text = std::move(*text)](HistoryStore& store, const std::string& account) -> CommandResult {
        auto document = decode_import(text);
        if (!document) return std::move(document).take_error();
        auto counts = store.import(account, *document);
        if (!counts) {
            Error failed = prefixed("导入失败: ", std::move(counts).take_error(), ErrorCode::kStorage);
            failed.text += "，未导入任何对话";
            return failed;
        }
        // The profile kept on this computer is the owner's latest word; an
        // imported one fills in only where none is kept.
        if (document->profile) {
            auto kept = store.store_profile(account);
            if (kept && !*kept) (void)store.save_store_profile(account, *document->profile);
        }
        Json out = Json::object();
        out["added"] = counts->added;
        out["updated"] = counts->updated;
        out["skipped"] = counts->skipped;
        out["unchanged"] = counts->unchanged;
        return out;
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> get_store_profile(CommandArgs, CommandContext& context, Service service) {
    auto work = [](HistoryStore& store, const std::string& account) -> CommandResult {
        auto profile = store.store_profile(account);
        if (!profile) return make_error("读取门店信息失败: " + profile.error(), profile.error_code());
        return *profile ? to_json(**profile) : Json(nullptr);
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> save_store_profile(CommandArgs args, CommandContext& context, Service service) {
    auto raw = args.value("profile");
    if (!raw) co_return std::move(raw).take_error();
    // The page shows these texts as they are: they name the field in Chinese.
    auto profile = decode_store_profile(**raw);
    if (!profile) co_return std::move(profile).take_error();
    auto work = [profile = std::move(*profile)](HistoryStore& store, const std::string& account) -> CommandResult {
        if (auto saved = store.save_store_profile(account, profile); !saved) {
            return make_error("保存门店信息失败: " + saved.error(), ErrorCode::kStorage);
        }
        return to_json(profile);
    };
    CommandResult result = co_await on_history(context, service, std::move(work));
    co_return result;
}

}  // namespace

void register_commands(CommandSurface& surface, std::shared_ptr<HistoryService> service) {
    const auto add = [&](const char* name, ArgumentKeys keys, auto command) {
        surface.add_async(name, std::move(keys), [service, command](CommandArgs args, CommandContext& context) {
            return command(std::move(args), context, service);
        });
    };
    add("list_conversations", {"query", "limit", "offset"}, list_conversations);
    add("get_conversation", {"id"}, get_conversation);
    add("save_conversation", {"conversation"}, save_conversation);
    add("delete_conversation", {"id"}, delete_conversation);
    add("rename_conversation", {"id", "title"}, rename_conversation);
    add("export_conversation", {"id", "format"}, export_conversation);
    add("export_all", {}, export_all);
    add("import_conversations", {"json"}, import_conversations);
    add("get_store_profile", {}, get_store_profile);
    add("save_store_profile", {"profile"}, save_store_profile);

    surface.add_sync("history_status", {}, [service](const CommandArgs&, CommandContext& context) -> CommandResult {
        if (auto account = signed_in_account(context.state); !account) return std::move(account).take_error();
        const auto folder = service->folder();
        const auto problem = service->problem();
        Json out = Json::object();
        out["folder"] = folder.string();
        out["file"] = folder.empty() ? std::string() : (folder / kDatabaseFileName).string();
        out["available"] = service->store().ok();
        out["problem"] = problem.empty() ? Json(nullptr) : Json(problem);
        return out;
    });
}

}  // namespace koripan::history
