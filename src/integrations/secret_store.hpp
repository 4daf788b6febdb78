// Secrets the page hands over (API keys of custom models, the Feishu app
// secret), kept in the desktop's Secret Service keyring under the owning
// record's id. When no keyring answers, a secret is held in this process's
// memory for the rest of the run and the page is told, so it can say that the
// secret will not survive a restart. Secret values are never returned,
// emitted or logged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace koripan {

class CommandSurface;

// Where secrets go when a keyring is available.
class Keyring {
public:
    virtual ~Keyring() = default;
    virtual Result<void> store(const std::string& key, const std::string& value) = 0;
    // An empty optional when nothing is stored under the key.
    virtual Result<std::optional<std::string>> lookup(const std::string& key) = 0;
    // Succeeds when nothing was stored under the key.
    virtual Result<void> remove(const std::string& key) = 0;
};

// The desktop's Secret Service, through libsecret.
std::unique_ptr<Keyring> make_secret_service_keyring();

class SecretStore {
public:
    explicit SecretStore(std::unique_ptr<Keyring> keyring);

    // True when the secret went to the keyring, false when it is kept in
    // memory for this run only.
    Result<bool> save(const std::string& key, const std::string& value);
    Result<void> remove(const std::string& key);
    // The secret held in memory, else the keyring's; empty when neither has
    // one or no keyring answers (later secrets then go to memory).
    std::optional<std::string> lookup(const std::string& key);

    // Whether a secret for `key` is held in memory (the keyring was unavailable).
    bool held_in_memory(const std::string& key) const;

private:
    std::unique_ptr<Keyring> keyring_;
    mutable std::mutex mutex_;
    // Set after the first keyring failure: later secrets go straight to
    // memory instead of waiting on an absent service again.
    bool keyring_unavailable_ = false;
    std::map<std::string, std::string> memory_;
};

// Registers `save_secret` (`key`, `value`) answering {"persistent": bool}, and
// `delete_secret` (`key`) answering null.
void register_secret_commands(CommandSurface& surface, std::shared_ptr<SecretStore> store);

}  // namespace koripan
