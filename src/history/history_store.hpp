// The conversation history database (history.db): opening with its schema
// migrations, and every read and write of an account's conversations.
//
// Thread-safety: a HistoryStore may be used from any thread; each operation
// takes the connection lock for its statements (one transaction for a write)
// and holds nothing across calls. Every operation is scoped to one owner (the
// signed-in account's id): no call reads or changes another owner's rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "history/records.hpp"
#include "common/sqlite.hpp"

namespace koripan::history {

inline constexpr int kSchemaVersion = 1;
inline constexpr const char* kDatabaseFileName = "history.db";

struct ConversationSummary {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::int64_t message_count = 0;
    std::string snippet;  // empty without a query
};

struct ConversationPage {
    std::int64_t total = 0;
    std::vector<ConversationSummary> items;
};

struct ImportCounts {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t skipped = 0;
};

// Milliseconds since the epoch; replaced in tests.
using Clock = std::function<std::int64_t()>;

class HistoryStore {
public:
    // Opens `file`, creating it (mode 0600) when missing. An existing file is
    // first read without writing: one that is not a readable database, or
    // whose schema is newer than this program's, is refused and left exactly
    // as it was. An older schema is copied to `{file}.bak-{version}` and then
    // migrated. Errors are the Chinese texts the page and the console show.
    static Result<std::shared_ptr<HistoryStore>> open(const std::filesystem::path& file, Clock clock = now_ms);

    HistoryStore(sqlite::Connection connection, Clock clock);

    // Newest first by updatedAt. With a query: the conversations whose title or
    // any message contains it (three or more characters through the trigram
    // index, shorter ones by a scan), each with a snippet of the match.
    Result<ConversationPage> list(const std::string& owner, const std::optional<std::string>& query,
                                  std::int64_t limit, std::int64_t offset);
    // nullopt when the owner has no conversation with that id.
    Result<std::optional<StoredConversation>> get(const std::string& owner, const std::string& id);
    // Creates or replaces the conversation with its whole message list in one
    // transaction; sets and returns its new updatedAt.
    Result<std::string> save(const std::string& owner, const StoredConversation& conversation);
    // false when the owner has no conversation with that id.
    Result<bool> remove(const std::string& owner, const std::string& id);
    // The new updatedAt, or nullopt when there is no such conversation.
    Result<std::optional<std::string>> rename(const std::string& owner, const std::string& id,
                                              const std::string& title);
    // Every conversation of the owner, newest first.
    Result<std::vector<StoredConversation>> all(const std::string& owner);
    // Merges by id in one transaction: a conversation replaces a stored one only
    // when its updatedAt is newer; an id held by another owner gets a new id.
    Result<ImportCounts> import(const std::string& owner, const std::vector<StoredConversation>& conversations);

    // The time of a change, later than every earlier one of this store: two
    // saves within one millisecond still list in the order they were made.
    std::string now_text() const;

private:
    Guarded<sqlite::Connection> connection_;
    Clock clock_;
    mutable std::atomic<std::int64_t> last_time_ms_{0};
};

}  // namespace koripan::history
