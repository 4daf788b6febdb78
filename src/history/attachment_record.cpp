#include "history/attachment_record.hpp"

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace koripan::history {

namespace {

Result<std::string> text_member(const Json& value, const char* key) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return make_error(std::string("缺少 ") + key);
    const std::string& text = found->get_ref<const std::string&>();
    if (!is_valid_utf8(text)) return make_error(std::string(key) + " 含有无效字符");
    return text;
}

}  // namespace

Json attachment_listing(const StoredAttachment& attachment) {
    Json out = Json::object();
    out["id"] = attachment.id;
    out["fileName"] = attachment.file_name;
    out["kind"] = attachment.kind;
    out["size"] = attachment.size;
    out["summary"] = attachment.summary;
    return out;
}

Json encode_exported_attachment(const StoredAttachment& attachment) {
    Json out = attachment_listing(attachment);
    out["mediaType"] = attachment.media_type;
    out["createdAt"] = attachment.created_at;
    out["text"] = attachment.text;
    out["dataBase64"] = base64_encode(attachment.data);
    return out;
}

Result<StoredAttachment> decode_exported_attachment(const Json& value) {
    if (!value.is_object()) return make_error("附件应为对象");
    StoredAttachment attachment;
    for (const auto& [key, target] :
         {std::pair{"id", &attachment.id}, std::pair{"fileName", &attachment.file_name},
          std::pair{"kind", &attachment.kind}, std::pair{"mediaType", &attachment.media_type},
          std::pair{"summary", &attachment.summary}, std::pair{"text", &attachment.text},
          std::pair{"createdAt", &attachment.created_at}}) {
        auto text = text_member(value, key);
        if (!text) return std::move(text).take_error();
        *target = std::move(*text);
    }
    if (attachment.id.empty()) return make_error("附件的 id 为空");
    if (attachment.kind != "image" && attachment.kind != "table" && attachment.kind != "document") {
        return make_error("附件类型无效: " + attachment.kind);
    }
    const auto data = value.find("dataBase64");
    if (data == value.end() || !data->is_string()) return make_error("缺少 dataBase64");
    auto bytes = base64_decode(data->get_ref<const std::string&>());
    if (!bytes) return make_error("dataBase64 不是有效的 base64");
    attachment.data = std::move(*bytes);
    attachment.size = static_cast<std::int64_t>(attachment.data.size());
    return attachment;
}

}  // namespace koripan::history
