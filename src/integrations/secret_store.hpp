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
#include <string_view>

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

// Secrets live in two namespaces that cannot reach each other: the page's own
// (save_secret / delete_secret, such as the Feishu app secret) and the keys of
// model endpoints, which only the endpoint registry reads and writes. A page
// name can never name an endpoint key.
enum class SecretSpace { kPage, kEndpoint };

// The one check every secret passes wherever it enters (a command, the
// endpoint dialog, an environment variable, a key stored by an older
// version): surrounding white space goes; an empty, over-long or malformed
// value, or one holding control, white-space, zero-width or byte-order-mark
// characters (which would break or add a request header) is refused in
// Chinese without echoing the value.
Result<std::string> checked_secret_value(std::string_view raw);

class SecretStore {
public:
    explicit SecretStore(std::unique_ptr<Keyring> keyring);

    // True when the secret went to the keyring, false when it is kept in
    // memory for this run only. The value must pass checked_secret_value.
    Result<bool> save(SecretSpace space, const std::string& name, const std::string& value);
    Result<void> remove(SecretSpace space, const std::string& name);
    // The secret held in memory, else the keyring's; empty when neither has
    // one or no keyring answers (later secrets then go to memory).
    std::optional<std::string> lookup(SecretSpace space, const std::string& name);

    // Whether the secret is held in memory (the keyring was unavailable).
    bool held_in_memory(SecretSpace space, const std::string& name) const;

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
