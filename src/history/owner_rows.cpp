#include "history/owner_rows.hpp"

#include <sodium.h>

#include "common/json_parse.hpp"
#include "history/history_store.hpp"

namespace koripan::history {

namespace {

using sqlite::Connection;

constexpr const char* kProfileSql = "SELECT profile FROM store_profiles WHERE owner = ?1";
constexpr const char* kSaveProfileSql =
    "INSERT INTO store_profiles (owner, profile, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (owner) DO UPDATE SET profile = excluded.profile, updated_at = excluded.updated_at";
constexpr const char* kDeleteProfileSql = "DELETE FROM store_profiles WHERE owner = ?1";

constexpr const char* kAttachmentColumns = "id, file_name, kind, media_type, size, summary, text, created_at";
constexpr const char* kInsertAttachmentSql =
    "INSERT INTO attachments (id, owner, conversation_pk, file_name, kind, media_type, size, summary, text, data, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (id) DO UPDATE SET conversation_pk = excluded.conversation_pk WHERE attachments.owner = "
    "excluded.owner";
constexpr const char* kBindAttachmentSql =
    "UPDATE attachments SET conversation_pk = ?3 WHERE owner = ?1 AND id = ?2 AND conversation_pk IS NOT ?3";
constexpr const char* kAttachmentOwnerSql = "SELECT owner FROM attachments WHERE id = ?1";
constexpr const char* kPruneSql = "DELETE FROM attachments WHERE conversation_pk IS NULL AND created_at < ?1";

StoredAttachment attachment_of(const sqlite::Statement& row) {
    StoredAttachment attachment;
    attachment.id = row.text(0);
    attachment.file_name = row.text(1);
    attachment.kind = row.text(2);
    attachment.media_type = row.text(3);
    attachment.size = row.int64(4);
    attachment.summary = row.text(5);
    attachment.text = row.text(6);
    attachment.created_at = row.text(7);
    return attachment;
}

Result<void> insert_attachment(Connection& db, const std::string& owner, std::optional<std::int64_t> pk,
                               const StoredAttachment& attachment) {
    auto insert = db.prepare(kInsertAttachmentSql);
    if (!insert) return std::move(insert).take_error();
    insert->bind(1, attachment.id).bind(2, owner);
    if (pk) {
        insert->bind(3, *pk);
    } else {
        insert->bind_null(3);
    }
    insert->bind(4, attachment.file_name).bind(5, attachment.kind).bind(6, attachment.media_type);
    insert->bind(7, static_cast<std::int64_t>(attachment.data.size())).bind(8, attachment.summary);
    // The file and its text are read in place: `attachment` outlives the statement.
    insert->bind_in_place(9, attachment.text).bind_blob_in_place(10, attachment.data).bind(11, attachment.created_at);
    return insert->run();
}

// The ids a message names in its `attachments` member.
std::vector<std::string> named_ids(const StoredMessage& message) {
    std::vector<std::string> ids;
    const auto list = message.extra.find("attachments");
    if (list == message.extra.end() || !list->is_array()) return ids;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace

std::string new_attachment_id() {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return std::string("att_") + hex;
}

Result<void> write_attachments_of(Connection& db, const std::string& owner, std::int64_t pk,
                                  const StoredConversation& conversation) {
    for (const auto& attachment : conversation.attachments) {
        if (auto done = insert_attachment(db, owner, pk, attachment); !done) return done;
    }
    for (const auto& message : conversation.messages) {
        for (const auto& id : named_ids(message)) {
            auto bind = db.prepare(kBindAttachmentSql);
            if (!bind) return std::move(bind).take_error();
            if (auto done = bind->bind(1, owner).bind(2, id).bind(3, pk).run(); !done) return done;
        }
    }
    return {};
}

Result<std::vector<StoredAttachment>> attachments_of(Connection& db, std::int64_t pk) {
    auto rows = db.prepare(std::string("SELECT ") + kAttachmentColumns +
                           ", data FROM attachments WHERE conversation_pk = ?1 ORDER BY pk");
    if (!rows) return std::move(rows).take_error();
    rows->bind(1, pk);
    std::vector<StoredAttachment> attachments;
    for (;;) {
        auto more = rows->step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        StoredAttachment attachment = attachment_of(*rows);
        attachment.data = rows->blob(8);
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

Result<void> give_foreign_attachments_new_ids(Connection& db, const std::string& owner,
                                              StoredConversation& conversation) {
    for (auto& attachment : conversation.attachments) {
        auto find = db.prepare(kAttachmentOwnerSql);
        if (!find) return std::move(find).take_error();
        auto found = find->bind(1, attachment.id).step();
        if (!found) return std::move(found).take_error();
        if (!*found || find->text(0) == owner) continue;
        const std::string old_id = attachment.id;
        attachment.id = new_attachment_id();
        for (auto& message : conversation.messages) {
            const auto list = message.extra.find("attachments");
            if (list == message.extra.end() || !list->is_array()) continue;
            for (Json& entry : *list) {
                if (entry.is_object() && entry.value("id", "") == old_id) entry["id"] = attachment.id;
            }
        }
    }
    return {};
}

Result<void> prune_unsent_attachments(Connection& db, const std::string& before) {
    auto prune = db.prepare(kPruneSql);
    if (!prune) return std::move(prune).take_error();
    return prune->bind(1, before).run();
}

Result<std::optional<StoreProfile>> HistoryStore::store_profile(const std::string& owner) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    auto row = (*locked)->prepare(kProfileSql);
    if (!row) return std::move(row).take_error();
    auto found = row->bind(1, owner).step();
    if (!found) return std::move(found).take_error();
    if (!*found) return std::optional<StoreProfile>();
    auto parsed = parse_json(row->text(0));
    if (!parsed) return make_error("门店信息已损坏: " + parsed.error(), ErrorCode::kCorruptFile);
    auto profile = decode_store_profile(*parsed);
    if (!profile) return make_error("门店信息已损坏: " + profile.error(), ErrorCode::kCorruptFile);
    if (profile->empty()) return std::optional<StoreProfile>();
    return std::optional<StoreProfile>(std::move(*profile));
}

Result<void> HistoryStore::save_store_profile(const std::string& owner, const StoreProfile& profile) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    Connection& db = **locked;
    if (profile.empty()) {
        auto remove = db.prepare(kDeleteProfileSql);
        if (!remove) return std::move(remove).take_error();
        return remove->bind(1, owner).run();
    }
    auto save = db.prepare(kSaveProfileSql);
    if (!save) return std::move(save).take_error();
    return save->bind(1, owner).bind(2, to_json(profile).dump()).bind(3, now_text()).run();
}

Result<void> HistoryStore::add_attachment(const std::string& owner, const StoredAttachment& attachment) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    return insert_attachment(**locked, owner, std::nullopt, attachment);
}

Result<std::optional<StoredAttachment>> HistoryStore::attachment(const std::string& owner, const std::string& id,
                                                                 bool with_data) {
    auto locked = connection_.lock();
    if (!locked) return std::move(locked).take_error();
    auto row = (*locked)->prepare(std::string("SELECT ") + kAttachmentColumns + (with_data ? ", data" : "") +
                                  " FROM attachments WHERE owner = ?1 AND id = ?2");
    if (!row) return std::move(row).take_error();
    auto found = row->bind(1, owner).bind(2, id).step();
    if (!found) return std::move(found).take_error();
    if (!*found) return std::optional<StoredAttachment>();
    StoredAttachment attachment = attachment_of(*row);
    if (with_data) attachment.data = row->blob(8);
    return std::optional<StoredAttachment>(std::move(attachment));
}

}  // namespace koripan::history
