// How the files of a question reach the model: the user message becomes
// OpenAI content parts, the question's text first, then one text part per
// table or document ("附件《文件名》…", its Markdown) and one image_url part
// per image (a data URL). Tables and documents share 60,000 characters per
// question; what is cut says how much was left out. Earlier messages keep a
// one-line summary per file. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace koripan::ai_engine {

inline constexpr std::size_t kAttachmentTextBudget = 60'000;

struct QuestionFile {
    std::string file_name;
    std::string kind;  // "image", "table" or "document"
    std::string media_type;
    std::string summary;
    std::string text;  // Markdown of a table or document
    std::string data;  // an image's bytes
    std::string id;    // the attachment's
};

// The content parts of a question with its files.
Json question_parts(const std::string& question, const std::vector<QuestionFile>& files);

// An earlier message's text followed by "（附件《文件名》：摘要）" per file.
std::string with_attachment_notes(std::string content, const std::vector<QuestionFile>& files);

}  // namespace koripan::ai_engine
