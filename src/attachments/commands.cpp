#include "attachments/commands.hpp"

#include "attachments/attachment_files.hpp"
#include "attachments/reading.hpp"
#include "common/base64.hpp"
#include "common/utf8.hpp"
#include "history/attachment_record.hpp"
#include "history/owner_rows.hpp"
#include "history/records.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::attachments {

namespace {

constexpr const char* kNotSignedIn = "请先登录";
constexpr const char* kNotFound = "附件不存在或已随对话删除";

using Service = std::shared_ptr<history::HistoryService>;

Result<std::string> signed_in_account(ProcessState& state) {
    auto app = state.app_state.lock();
    if (!app) return std::move(app).take_error();
    if (!(*app)->is_authenticated || !(*app)->current_user) return make_error(kNotSignedIn, ErrorCode::kNotSignedIn);
    return (*app)->current_user->id;
}

struct Upload {
    std::string file_name;
    std::string_view data_base64;  // into the command's arguments: no copy of a large file
};

Result<Upload> decode_upload(const Json& object) {
    Upload upload;
    const auto name = object.find("fileName");
    if (name == object.end() || !name->is_string())
        return make_error("缺少文件名 fileName", ErrorCode::kInvalidArgument);
    const std::string& raw_name = name->get_ref<const std::string&>();
    if (!is_valid_utf8(raw_name)) return make_error("文件名含有无效字符", ErrorCode::kInvalidArgument);
    // Only the last part of a path is a file name; the page never sends more.
    std::string_view base = trim_unicode_space(raw_name);
    if (const auto slash = base.find_last_of("/\\"); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (base.empty()) return make_error("缺少文件名 fileName", ErrorCode::kInvalidArgument);
    upload.file_name = std::string(utf8_prefix(base, kMaxFileNameCharacters));
    const auto data = object.find("dataBase64");
    if (data == object.end() || !data->is_string())
        return make_error("缺少文件内容 dataBase64", ErrorCode::kInvalidArgument);
    upload.data_base64 = data->get_ref<const std::string&>();
    return upload;
}

Result<Json> add(history::HistoryStore& store, const std::string& account, const Upload& upload) {
    // Refused before decoding: four characters carry three bytes.
    if (upload.data_base64.size() / 4 * 3 > kMaxAttachmentBytes + 3) {
        return make_error("文件超过 20 MB，请压缩或拆分后再上传", ErrorCode::kTooLarge);
    }
    auto bytes = base64_decode(upload.data_base64);
    if (!bytes) return make_error("文件内容不是有效的 base64，请重新选择文件", ErrorCode::kInvalidArgument);
    auto read = read_attachment(upload.file_name, *bytes);
    if (!read) return std::move(read).take_error();
    history::StoredAttachment attachment;
    attachment.id = history::new_attachment_id();
    attachment.file_name = upload.file_name;
    attachment.kind = std::move(read->kind);
    attachment.media_type = std::move(read->media_type);
    attachment.size = static_cast<std::int64_t>(bytes->size());
    attachment.summary = std::move(read->summary);
    attachment.text = std::move(read->text);
    attachment.data = std::move(*bytes);
    attachment.created_at = store.now_text();
    if (auto added = store.add_attachment(account, attachment); !added) {
        return make_error("保存附件失败: " + added.error(), ErrorCode::kStorage);
    }
    return history::attachment_listing(attachment);
}

asio::awaitable<CommandResult> add_attachment(CommandArgs args, CommandContext& context, Service service) {
    auto upload = args.value("request");
    if (!upload) co_return std::move(upload).take_error();
    if (!(*upload)->is_object())
        co_return make_error("request 应为 {fileName, dataBase64}", ErrorCode::kInvalidArgument);
    auto decoded = decode_upload(**upload);
    if (!decoded) co_return std::move(decoded).take_error();
    auto account = signed_in_account(context.state);
    if (!account) co_return std::move(account).take_error();
    auto store = service->store();
    if (!store) co_return std::move(store).take_error();
    auto work = [&store, &account, &decoded]() -> CommandResult { return add(**store, *account, *decoded); };
    CommandResult result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

asio::awaitable<CommandResult> get_attachment(CommandArgs args, CommandContext& context, Service service) {
    auto id = args.string("id");
    if (!id) co_return std::move(id).take_error();
    auto account = signed_in_account(context.state);
    if (!account) co_return std::move(account).take_error();
    auto store = service->store();
    if (!store) co_return std::move(store).take_error();
    auto work = [&store, &account, &id]() -> CommandResult {
        auto found = (*store)->attachment(*account, *id, true);
        if (!found) return make_error("读取附件失败: " + found.error(), ErrorCode::kStorage);
        if (!*found) return make_error(kNotFound, ErrorCode::kNotFound);
        Json out = history::attachment_listing(**found);
        out["mediaType"] = (*found)->media_type;
        out["dataBase64"] = base64_encode((*found)->data);
        return out;
    };
    CommandResult result = co_await run_blocking(context.runtime.blocking_executor(), work);
    co_return result;
}

}  // namespace

Result<AttachmentFile> read_attachment_file(history::HistoryService& history, ProcessState& state,
                                            const std::string& id) {
    auto account = signed_in_account(state);
    if (!account) return std::move(account).take_error();
    auto store = history.store();
    if (!store) return std::move(store).take_error();
    auto found = (*store)->attachment(*account, id, true);
    if (!found) return make_error("读取附件失败: " + found.error(), ErrorCode::kStorage);
    if (!*found) return make_error(kNotFound, ErrorCode::kNotFound);
    return AttachmentFile{(*found)->id, (*found)->file_name, (*found)->kind, std::move((*found)->data)};
}

void register_commands(CommandSurface& surface, Service history) {
    surface.add_async("add_attachment", {"request"}, [history](CommandArgs args, CommandContext& context) {
        return add_attachment(std::move(args), context, history);
    });
    surface.add_async("get_attachment", {"id"}, [history](CommandArgs args, CommandContext& context) {
        return get_attachment(std::move(args), context, history);
    });
}

}  // namespace koripan::attachments
