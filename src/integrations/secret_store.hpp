// Secrets the page hands over (API keys of custom models, the Feishu app
// secret), kept in the desktop's Secret Service keyring under the owning
// record's id. When no keyring answers, a secret is held in this process's
// memory for the rest of the run and the page is told, so it can say that the
// secret will not survive a restart. A keyring that failed is asked again
// after a short pause (one that came up locked may have been unlocked since).
// Secret values are never returned, emitted or logged. Thread-safe; every
// call may wait on D-Bus, so callers run it on the blocking pool.
#pragma once

#include <chrono>
#include <functional>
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
// model endpoints, which only the endpoint registry reads and writes, and the
// work groups' robot addresses and signing secrets, which only the group
// registry reads and writes. A page name can never name either.
enum class SecretSpace { kPage, kEndpoint, kGroup };

// The one check every secret passes wherever it enters (a command, the
// endpoint dialog, an environment variable, a key stored by an older
// version): surrounding white space goes; an empty, over-long or malformed
// value, or one holding control, white-space, zero-width or byte-order-mark
// characters (which would break or add a request header) is refused in
// Chinese without echoing the value.
Result<std::string> checked_secret_value(std::string_view raw);

class SecretStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long a failed keyring is left alone before it is asked again.
    static constexpr std::chrono::seconds kKeyringRetryAfter{30};

    explicit SecretStore(std::unique_ptr<Keyring> keyring, Clock now = std::chrono::steady_clock::now);

    // True when the secret went to the keyring, false when it is kept in
    // memory for this run only. The value must pass checked_secret_value.
    Result<bool> save(SecretSpace space, const std::string& name, const std::string& value);
    Result<void> remove(SecretSpace space, const std::string& name);
    // The secret held in memory, else the keyring's; empty when neither has
    // one or no keyring answers (later secrets then go to memory).
    std::optional<std::string> lookup(SecretSpace space, const std::string& name);

    // Whether the secret is held in memory (the keyring was unavailable).
    bool held_in_memory(SecretSpace space, const std::string& name) const;

    // Whether secrets saved now outlive the run: the keyring answers a lookup.
    bool keyring_answers();

private:
    // Whether to ask the keyring now: it has not failed lately.
    bool keyring_worth_asking_locked() const;
    void keyring_answered(bool answered);

    std::unique_ptr<Keyring> keyring_;
    Clock now_;
    mutable std::mutex mutex_;
    // The last keyring failure, while it is recent later calls go straight to
    // memory instead of waiting on an absent service again.
    std::optional<std::chrono::steady_clock::time_point> keyring_failed_at_;
    std::map<std::string, std::string> memory_;
};

// Registers `save_secret` (`key`, `value`) answering {"persistent": bool},
// `delete_secret` (`key`) answering null, and `keyring_status` answering
// {"persistent": bool}: whether a secret saved now survives a restart.
void register_secret_commands(CommandSurface& surface, std::shared_ptr<SecretStore> store);

}  // namespace koripan
