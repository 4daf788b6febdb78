// The owner's attached spreadsheets as files for the menu analysis: an
// attachment id of the signed-in account (another account's is not found).
// The fetcher reads history.db: call it on the blocking pool. Thread-safe.
#pragma once

#include "common/process_state.hpp"
#include "history/history_service.hpp"
#include "menu/request.hpp"

namespace koripan::menu {

// Errors: kNotSignedIn, kNotFound, kUnsupportedFile for an attachment that is
// not a table (a photo, a document).
AttachmentFetcher stored_attachment_fetcher(history::HistoryService& history, ProcessState& state);

}  // namespace koripan::menu
