// Conversations as the page sends and receives them, and the plain functions
// over them: decoding with Chinese errors, encoding, ISO 8601 times, search
// snippets, Markdown export and the import document. No database, no state;
// every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "history/attachment_record.hpp"
#include "history/store_profile.hpp"

namespace koripan::history {

// One message. The members the page and later features add beyond the named
// ones (isThinkingComplete, toolsUsed, stopped, ...) travel in `extra`, so a
// save followed by a load gives back what was saved.
struct StoredMessage {
    std::string id;
    std::string role;  // "user" or "assistant"
    std::string content;
    std::string time;  // `timestamp`, as the page sent it
    std::optional<std::string> reasoning;
    std::optional<std::string> thinking_steps;  // JSON array text
    std::optional<std::string> skill;           // `skillName`
    std::optional<std::string> model;
    std::optional<std::int64_t> tokens_used;
    std::optional<std::string> rating;  // "positive" or "negative"
    Json extra = Json::object();
};

struct StoredConversation {
    std::string id;
    std::string title;
    std::string created_at;  // as the page sent it
    std::string updated_at;  // normalised: YYYY-MM-DDTHH:MM:SS.mmmZ
    std::optional<std::string> expert;
    std::optional<std::string> skill;
    Json extra = Json::object();
    std::vector<StoredMessage> messages;
    // The files its questions carried, with their bytes: filled for an export
    // and by an import only (`attachments` of the exported conversation).
    std::vector<StoredAttachment> attachments;
};

// A conversation object of the page (`updatedAt` ignored when absent or when
// `need_updated_at` is false). Errors name the member, in Chinese.
Result<StoredConversation> decode_conversation(const Json& value, bool need_updated_at);
Json encode_message(const StoredMessage& message);
Json encode_conversation(const StoredConversation& conversation);

// ISO 8601 date and time with a `Z` or ±HH:MM offset (seconds and fractions
// optional) to milliseconds since the epoch; nullopt when it is not one.
std::optional<std::int64_t> parse_iso_time(std::string_view text);
// Milliseconds since the epoch as a JavaScript Date writes them (UTC, "Z").
std::string format_iso_time(std::int64_t epoch_ms);
// The current time, in milliseconds since the epoch.
std::int64_t now_ms();

// The words of a search, split at any white space (full-width too).
std::vector<std::string> search_words(std::string_view query);
// Markdown as the owner reads it on screen: without heading and list marks,
// emphasis, code marks, table bars or link targets; lines joined by spaces.
std::string plain_text(std::string_view markdown);
// A one-line excerpt of `text` around the first occurrence of `query` (ASCII
// letters compared without case), cut at code point boundaries with "…".
std::string snippet_around(std::string_view text, std::string_view query);

// The conversation as a Markdown document an owner can read or print.
std::string to_markdown(const StoredConversation& conversation);

// The document `export_all` writes (format, version, exportedAt and the
// conversations, indented by two), built one conversation at a time so that a
// large history never sits in memory as one JSON tree.
class ExportWriter {
public:
    // `profile` is written only when one is kept.
    ExportWriter(const std::string& exported_at, const std::optional<StoreProfile>& profile = std::nullopt);
    void add(const StoredConversation& conversation);
    // The whole document; the writer is spent.
    std::string finish() &&;

private:
    std::string text_;
    bool empty_ = true;
};
// What an import brings: conversations, and when they were exported (absent
// for a bare conversation object of older versions).
struct ImportDocument {
    std::vector<StoredConversation> conversations;
    std::optional<std::int64_t> exported_at_ms;
    std::optional<StoreProfile> profile;
};
// The conversations (and the store profile) of an `export_all` document or of one exported
// conversation. Any fault refuses the whole text.
Result<ImportDocument> decode_import(std::string_view text);

}  // namespace koripan::history
