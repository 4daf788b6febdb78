// The owner's work groups: which robot, on which platform, under which name.
// Names and platforms live in `groups.json` in the data folder (owner-only);
// the webhook address (it carries the robot's key) and the signing secret live
// only in the secret store (the keyring, or memory for this run) and leave
// this module only for the request to the robot. The page sees the address's
// host and last four characters.
//
// Every call may wait on the keyring or the disk: run it on the blocking pool.
// Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "integrations/group_platforms.hpp"

namespace koripan {

class SecretStore;

struct GroupSettings {
    std::string id;
    GroupPlatform platform = GroupPlatform::Wecom;
    std::string name;
};

// The contents of groups.json.
Result<std::vector<GroupSettings>> parse_group_settings(std::string_view text);
std::string serialise_group_settings(const std::vector<GroupSettings>& groups);

// What the page may see of a group.
struct GroupListing {
    GroupSettings settings;
    std::string address_hint;  // "qyapi.weixin.qq.com …3f9a"; empty when no address is held
    bool has_secret = false;
    std::string storage;  // "keyring", "memory" (lost at exit) or "missing" (no address held)
};
Json to_json(const GroupListing& listing);

// "host …last4" of a webhook address; never more of it.
std::string webhook_address_hint(std::string_view url);

// As the page sends it; checked and trimmed by `save`.
struct GroupChange {
    std::optional<std::string> id;  // absent: a new group
    GroupPlatform platform = GroupPlatform::Wecom;
    std::string name;
    std::optional<std::string> webhook_url;  // absent: keep (required for a new group)
    std::optional<std::string> secret;       // absent: keep; "": delete
};

// Where a message goes: only for the request itself.
struct GroupTarget {
    GroupSettings settings;
    std::string webhook_url;
    std::optional<std::string> secret;
};

class GroupRegistry {
public:
    // `env` names the data folder and must outlive the registry.
    GroupRegistry(std::shared_ptr<SecretStore> secrets, const Environment& env);

    Result<std::vector<GroupListing>> list();
    // A new group whose address is one already kept (same platform) updates
    // that group instead of adding a second one for the same robot.
    Result<GroupListing> save(const GroupChange& change);
    Result<void> remove(const std::string& id);
    Result<GroupSettings> settings(const std::string& id);
    Result<GroupTarget> target(const std::string& id);

private:
    Result<std::filesystem::path> settings_file() const;
    Result<std::vector<GroupSettings>> load_locked() const;
    Result<void> store_locked(const std::vector<GroupSettings>& groups) const;
    GroupListing listing_locked(const GroupSettings& settings);

    std::shared_ptr<SecretStore> secrets_;
    const Environment& env_;
    std::mutex mutex_;
};

}  // namespace koripan
