// A file the owner attached to a question, as history.db keeps it: the bytes,
// what they were read as, and the text the model gets for a table or a
// document. Plain data; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::history {

struct StoredAttachment {
    std::string id;
    std::string file_name;
    std::string kind;        // "image", "table" or "document"
    std::string media_type;  // "image/jpeg", "text/csv", ...
    std::int64_t size = 0;   // bytes of the file
    std::string summary;     // one Chinese line: "2 个工作表，共 312 行", "1280×960"
    std::string text;        // Markdown for the model; empty for an image
    std::string data;        // the file's bytes; empty when they were not read
    std::string created_at;
};

// What the page sees of an attachment: {id, fileName, kind, size, summary}.
Json attachment_listing(const StoredAttachment& attachment);

// The form an export carries (the listing, its media type, text and bytes in
// base64) and back.
Json encode_exported_attachment(const StoredAttachment& attachment);
Result<StoredAttachment> decode_exported_attachment(const Json& value);

}  // namespace koripan::history
