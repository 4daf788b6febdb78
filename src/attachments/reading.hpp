// Turning an uploaded file into an attachment: which kind it is (by its
// extension, checked against its content), the one-line Chinese summary the
// owner sees, and the Markdown text a model gets for a table or a document.
// Pure functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::attachments {

inline constexpr std::size_t kMaxAttachmentBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxAttachmentsPerQuestion = 5;
inline constexpr std::size_t kMaxFileNameCharacters = 200;

inline constexpr const char* kAcceptedKinds = "图片（JPG、PNG、WebP）、表格（XLSX、CSV）或文档（DOCX、PDF、TXT、MD）";

struct ReadAttachment {
    std::string kind;  // "image", "table" or "document"
    std::string media_type;
    std::string summary;  // "2 个工作表，共 312 行", "1280×960", "12 页，约 8,400 字"
    std::string text;     // Markdown for the model; empty for an image
};

// Errors: kTooLarge past 20 MB, kUnsupportedFile for other kinds (the text
// names what is accepted), and the readers' own (kCorruptFile, a scanned PDF).
Result<ReadAttachment> read_attachment(std::string_view file_name, std::string_view bytes);

// "8,400": thousands separated by commas.
std::string grouped_number(std::size_t value);

}  // namespace koripan::attachments
