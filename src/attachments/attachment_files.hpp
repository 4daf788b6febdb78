// Attachments as other modules read them: the file an owner attached, by its
// id, for the signed-in account only. Reads history.db: call on the blocking
// pool. Thread-safe.
#pragma once

#include <string>

#include "common/process_state.hpp"
#include "common/result.hpp"
#include "history/history_service.hpp"

namespace koripan::attachments {

struct AttachmentFile {
    std::string id;
    std::string file_name;
    std::string kind;   // "image", "table" or "document"
    std::string bytes;  // the file as it was uploaded
};

// kNotSignedIn without an account; kNotFound when the signed-in account has
// no attachment with that id (another account's is not found either).
Result<AttachmentFile> read_attachment_file(history::HistoryService& history, ProcessState& state,
                                            const std::string& id);

}  // namespace koripan::attachments
