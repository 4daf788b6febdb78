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
#include <unordered_map>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "common/wal_checkpointer.hpp"
#include "history/records.hpp"

namespace koripan::history {

inline constexpr int kSchemaVersion = 3;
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
    // Exact, except for a search that stopped at the page it was asked for:
    // then an estimate, always above the matches up to this page when more
    // follow, and never above the owner's conversation count.
    std::int64_t total = 0;
    bool total_exact = true;
    std::vector<ConversationSummary> items;
};

struct ImportCounts {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t skipped = 0;    // the stored one is newer
    std::int64_t unchanged = 0;  // already there as it is in the file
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

    HistoryStore(sqlite::Connection connection, std::unique_ptr<sqlite::WalCheckpointer> checkpointer, Clock clock);

    // Newest first by updatedAt. With a query: the conversations whose title or
    // any message contains it (as LIKE does: ASCII letters in either case),
    // each with a snippet of the first matching message, else of the title.
    // A search does only the work of the page asked for: a word found rarely
    // through the trigram (three or more characters) or bigram (two CJK
    // characters) index costs its hits; a frequent one, a single character or
    // a short word of other letters walks the conversations newest first and
    // stops after the page (its total is then an estimate, see
    // ConversationPage).
    Result<ConversationPage> list(const std::string& owner, const std::optional<std::string>& query, std::int64_t limit,
                                  std::int64_t offset);
    // nullopt when the owner has no conversation with that id.
    Result<std::optional<StoredConversation>> get(const std::string& owner, const std::string& id);
    // Creates or replaces the conversation with its whole message list in one
    // transaction; sets and returns its new updatedAt. `arrival` (from
    // arrival_ticket(), taken when the request came in; 0 = now) orders saves
    // of one conversation: a save that arrived before one already stored is
    // not written (it would undo the newer state) and answers the stored
    // updatedAt. A page that goes away sends its last state beside a save
    // still running, and the two may reach the database in either order.
    Result<std::string> save(const std::string& owner, const StoredConversation& conversation,
                             std::uint64_t arrival = 0);
    std::uint64_t arrival_ticket() { return ++arrivals_; }
    // false when the owner has no conversation with that id.
    Result<bool> remove(const std::string& owner, const std::string& id);
    // The new updatedAt, or nullopt when there is no such conversation.
    Result<std::optional<std::string>> rename(const std::string& owner, const std::string& id,
                                              const std::string& title);
    // Hands every conversation of the owner to `visit`, newest first, one at a
    // time (an export of a large history never holds all of them), in one read
    // transaction so the whole is one consistent picture.
    Result<void> for_each(const std::string& owner, const std::function<void(const StoredConversation&)>& visit);
    // Merges by id in one transaction: a conversation replaces a stored one only
    // when its updatedAt is newer; an id held by another owner gets a new id.
    // Times past the export (or, without one, past now) are taken as the
    // export's time (or now): a file's clock can never put a conversation
    // above the owner's later edits or first in the list for ever.
    Result<ImportCounts> import(const std::string& owner, const ImportDocument& document);

    // The owner's store profile; nullopt when none is kept.
    Result<std::optional<StoreProfile>> store_profile(const std::string& owner);
    // Keeps `profile`; an empty one removes the kept profile.
    Result<void> save_store_profile(const std::string& owner, const StoreProfile& profile);

    // A file attached to a question. It belongs to the owner from the start,
    // and to a conversation once a saved message of it names the attachment
    // (the message member `attachments`: objects with an `id`); it is removed
    // with that conversation. One never sent is removed after two days.
    Result<void> add_attachment(const std::string& owner, const StoredAttachment& attachment);
    // nullopt when the owner has no attachment with that id; the bytes are
    // read only `with_data`.
    Result<std::optional<StoredAttachment>> attachment(const std::string& owner, const std::string& id, bool with_data);

    // Index rows a search reads before it walks the conversations instead: a
    // word found more often than this is frequent enough that the newest
    // conversations fill the page. Changed by tests and benchmarks.
    static constexpr std::int64_t kDefaultMaxIndexHits = 5000;
    void set_max_index_hits(std::int64_t rows) { max_index_hits_ = rows; }

    // The time of a change, later than every earlier one of this store: two
    // saves within one millisecond still list in the order they were made.
    std::string now_text() const;

private:
    // Declared first so that it ends after the connection it watches.
    std::unique_ptr<sqlite::WalCheckpointer> checkpointer_;
    Guarded<sqlite::Connection> connection_;
    Clock clock_;
    mutable std::atomic<std::int64_t> last_time_ms_{0};
    std::atomic<std::int64_t> max_index_hits_{kDefaultMaxIndexHits};
    std::atomic<std::uint64_t> arrivals_{0};
    // Conversation id -> arrival of its last stored save; used under the connection lock.
    std::unordered_map<std::string, std::uint64_t> last_saved_arrival_;
};

}  // namespace koripan::history
