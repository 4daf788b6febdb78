#include "ai_engine/owner_data.hpp"

#include "ai_engine/prompt.hpp"
#include "attachments/reading.hpp"

namespace koripan::ai_engine {

namespace {

QuestionFile question_file(history::StoredAttachment attachment) {
    return QuestionFile{std::move(attachment.file_name), std::move(attachment.kind), std::move(attachment.media_type),
                        std::move(attachment.summary),   std::move(attachment.text), std::move(attachment.data),
                        std::move(attachment.id)};
}

}  // namespace

std::optional<std::string> store_profile_section(history::HistoryService& history, const std::string& account) {
    auto store = history.store();
    if (!store) return std::nullopt;
    auto profile = (*store)->store_profile(account);
    if (!profile || !*profile) return std::nullopt;
    return build_store_profile_section(history::profile_lines(**profile));
}

bool QuestionFiles::has_image() const {
    for (const auto& file : question) {
        if (file.kind == "image") return true;
    }
    return false;
}

Result<QuestionFiles> read_question_files(OwnerData owner, const std::string& account, const ChatRequest& request) {
    QuestionFiles files;
    if (request.attachments.size() > attachments::kMaxAttachmentsPerQuestion) {
        return make_error("一次提问最多附带 5 个文件，请分几次发送", ErrorCode::kInvalidArgument);
    }
    bool any = !request.attachments.empty();
    for (const auto& message : request.messages) any = any || !message.attachments.empty();
    if (!any) return files;
    if (owner.history == nullptr) return make_error(history::kHistoryNotReady, ErrorCode::kStorage);
    auto store = owner.history->store();
    if (!store) return std::move(store).take_error();

    for (const auto& id : request.attachments) {
        auto found = (*store)->attachment(account, id, true);
        if (!found) return make_error("读取附件失败: " + found.error(), ErrorCode::kStorage);
        if (!*found) return make_error("附件不存在或已随对话删除，请重新上传", ErrorCode::kNotFound);
        files.question.push_back(question_file(std::move(**found)));
    }
    // The question's own ids are its files in full; the same ids on its
    // message are not repeated as a summary.
    const std::size_t earlier_count = request.messages.empty() ? 0 : request.messages.size() - 1;
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const bool is_question = i == earlier_count && !request.attachments.empty();
        if (is_question || request.messages[i].attachments.empty()) continue;
        std::vector<QuestionFile> notes;
        for (const auto& id : request.messages[i].attachments) {
            auto found = (*store)->attachment(account, id, false);
            if (found && *found) notes.push_back(question_file(std::move(**found)));
        }
        if (notes.empty()) continue;
        files.earlier.resize(request.messages.size());
        files.earlier[i] = std::move(notes);
    }
    return files;
}

void attach_files(Json& body, const ChatRequest& request, const QuestionFiles& files) {
    Json& messages = body["messages"];
    // messages[0] is the system message; request message i is messages[i + 1].
    for (std::size_t i = 0; i < files.earlier.size() && i + 1 < messages.size(); ++i) {
        if (files.earlier[i].empty()) continue;
        Json& content = messages[i + 1]["content"];
        if (content.is_string()) content = with_attachment_notes(content.get<std::string>(), files.earlier[i]);
    }
    if (files.question.empty() || request.messages.empty()) return;
    Json& question = messages[request.messages.size()];
    if (!question["content"].is_string()) return;
    question["content"] = question_parts(question["content"].get<std::string>(), files.question);
}

}  // namespace koripan::ai_engine
