// The rows of history.db beside the conversations: the store profile and the
// attachments. Used by HistoryStore under its connection lock; plain
// functions over one connection.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "history/records.hpp"

namespace koripan::history {

// Writes the conversation's exported attachments (an import) and binds every
// attachment a message names to conversation `pk`. Only the owner's own
// attachments are touched.
Result<void> write_attachments_of(sqlite::Connection& db, const std::string& owner, std::int64_t pk,
                                  const StoredConversation& conversation);

// The attachments of conversation `pk`, bytes included (for an export).
Result<std::vector<StoredAttachment>> attachments_of(sqlite::Connection& db, std::int64_t pk);

// Before an import: an exported attachment whose id another account holds
// gets a new id, in the conversation's attachments and in its messages.
Result<void> give_foreign_attachments_new_ids(sqlite::Connection& db, const std::string& owner,
                                              StoredConversation& conversation);

// Removes attachments never sent that were added before `before` (ISO time).
Result<void> prune_unsent_attachments(sqlite::Connection& db, const std::string& before);

// A new attachment id: 128 random bits in hexadecimal after "att_".
std::string new_attachment_id();

}  // namespace koripan::history
