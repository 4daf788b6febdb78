#include "ai_engine/attachment_parts.hpp"

#include <algorithm>

#include "attachments/reading.hpp"
#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

bool is_table_row(std::string_view line) {
    if (!line.starts_with('|')) return false;
    // The separator below a header ("| --- | --- |") is not a row.
    return line.find_first_not_of("|-: ") != std::string_view::npos;
}

// The first `budget` characters of `text`, ended at a line break when one is
// in the second half, and the note on what was left out.
std::string cut_text(const std::string& text, const std::string& kind, std::size_t budget) {
    std::string_view kept = utf8_prefix(text, budget);
    if (const auto line_end = kept.rfind('\n'); line_end != std::string_view::npos && line_end > kept.size() / 2) {
        kept = kept.substr(0, line_end);
    }
    const std::string_view rest = std::string_view(text).substr(kept.size());
    std::string note;
    if (kind == "table") {
        std::size_t rows = 0;
        for (std::size_t start = 0; start < rest.size();) {
            const auto end = std::min(rest.find('\n', start), rest.size());
            if (is_table_row(trim_unicode_space(rest.substr(start, end - start)))) ++rows;
            start = end + 1;
        }
        note = "（内容过长：为控制在每次提问 60,000 字以内，后面还有 " + attachments::grouped_number(rows) +
               " 行未发送给模型）";
    } else {
        note = "（内容过长：为控制在每次提问 60,000 字以内，后面约 " + attachments::grouped_number(utf8_length(rest)) +
               " 字未发送给模型）";
    }
    return std::string(kept) + "\n\n" + note;
}

Json text_part(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

}  // namespace

Json question_parts(const std::string& question, const std::vector<QuestionFile>& files) {
    Json parts = Json::array();
    parts.push_back(text_part(question));
    std::size_t budget = kAttachmentTextBudget;
    for (const auto& file : files) {
        if (file.kind == "image") {
            Json image = Json::object();
            image["url"] = "data:" + file.media_type + ";base64," + base64_encode(file.data);
            parts.push_back(Json{{"type", "image_url"}, {"image_url", std::move(image)}});
            continue;
        }
        const std::string head = "附件《" + file.file_name + "》（" + file.summary + "）";
        if (budget == 0) {
            parts.push_back(text_part(head + "：本次提问的附件内容已达 60,000 字上限，这个文件未发送给模型。"));
            continue;
        }
        const std::size_t length = utf8_length(file.text);
        if (length <= budget) {
            budget -= length;
            parts.push_back(text_part(head + "：\n\n" + file.text));
        } else {
            parts.push_back(text_part(head + "：\n\n" + cut_text(file.text, file.kind, budget)));
            budget = 0;
        }
    }
    return parts;
}

std::string with_attachment_notes(std::string content, const std::vector<QuestionFile>& files) {
    for (const auto& file : files) content += "\n（附件《" + file.file_name + "》：" + file.summary + "）";
    return content;
}

}  // namespace koripan::ai_engine
