// An attachment put straight into history.db, as add_attachment keeps a file
// once read: for tests of what reads attachments, whatever kinds the upload
// accepts at the time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "history/attachment_record.hpp"
#include "history/history_service.hpp"
#include "history/owner_rows.hpp"

namespace koripan::testing {

// The new attachment's id; `text` is what a model would get of it.
inline std::string store_attachment(history::HistoryService& history, const std::string& account,
                                    const std::string& file_name, const std::string& kind, const std::string& bytes,
                                    const std::string& text = "") {
    auto store = history.store();
    EXPECT_TRUE(store) << store.error();
    if (!store) return {};
    history::StoredAttachment attachment;
    attachment.id = history::new_attachment_id();
    attachment.file_name = file_name;
    attachment.kind = kind;
    attachment.media_type = kind == "table" ? "text/csv" : "text/plain";
    attachment.size = static_cast<std::int64_t>(bytes.size());
    attachment.summary = kind == "table" ? "1 个工作表" : "约 10 字";
    attachment.text = text;
    attachment.data = bytes;
    attachment.created_at = (*store)->now_text();
    const auto added = (*store)->add_attachment(account, attachment);
    EXPECT_TRUE(added) << added.error();
    return attachment.id;
}

}  // namespace koripan::testing
