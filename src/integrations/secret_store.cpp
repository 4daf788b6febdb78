#include "common/asio.hpp"

#include "common/error_text.hpp"
#include "integrations/secret_store.hpp"

#include <libsecret/secret.h>

#include "common/data_dir.hpp"
#include "common/utf8.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"

namespace koripan {

namespace {

constexpr std::size_t kMaxKeyLength = 200;
constexpr std::size_t kMaxValueLength = 16 * 1024;

const SecretSchema* koripan_schema() {
    static const SecretSchema schema = {
        "com.koripan.app.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

std::string take_message(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

class SecretServiceKeyring final : public Keyring {
public:
    Result<void> store(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        const std::string label = "Koripan 膳策: " + key;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(koripan_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
        if (!stored || error != nullptr) return make_error(take_message(error));
        return {};
    }

    Result<std::optional<std::string>> lookup(const std::string& key) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(koripan_schema(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error != nullptr) {
            if (found != nullptr) secret_password_free(found);
            return make_error(take_message(error));
        }
        if (found == nullptr) return std::optional<std::string>();
        std::optional<std::string> value{std::string(found)};
        secret_password_free(found);
        return value;
    }

    Result<void> remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        secret_password_clear_sync(koripan_schema(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error != nullptr) return make_error(take_message(error));
        return {};
    }

private:
    // libsecret's blocking calls each spin their own main loop; one at a time.
    std::mutex mutex_;
};

Result<std::string> checked_key(const CommandArgs& args) {
    auto key = args.string("key");
    if (!key) return key;
    if (key->empty() || key->size() > kMaxKeyLength || !is_valid_utf8(*key)) {
        return make_error("密钥名称无效", ErrorCode::kInvalidArgument);
    }
    return key;
}

// Decoded by hand so that a wrongly typed value is never echoed in the error.
Result<std::string> checked_value(const CommandArgs& args) {
    auto raw = args.value("value");
    if (!raw) return std::move(raw).take_error();
    if (!(*raw)->is_string()) return args.wrap("value", make_error("invalid type, expected a string"));
    auto value = (*raw)->get<std::string>();
    if (value.empty()) return make_error("密钥内容为空", ErrorCode::kInvalidArgument);
    if (value.size() > kMaxValueLength || !is_valid_utf8(value)) {
        return make_error("密钥内容无效", ErrorCode::kInvalidArgument);
    }
    return value;
}

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

SecretStore::SecretStore(std::unique_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

Result<bool> SecretStore::save(const std::string& key, const std::string& value) {
    bool try_keyring = false;
    {
        std::lock_guard lock(mutex_);
        try_keyring = keyring_ != nullptr && !keyring_unavailable_;
    }
    if (try_keyring && keyring_->store(key, value)) {
        std::lock_guard lock(mutex_);
        memory_.erase(key);
        return true;
    }
    std::lock_guard lock(mutex_);
    keyring_unavailable_ = true;
    memory_[key] = value;
    return false;
}

Result<void> SecretStore::remove(const std::string& key) {
    bool try_keyring = false;
    {
        std::lock_guard lock(mutex_);
        memory_.erase(key);
        try_keyring = keyring_ != nullptr && !keyring_unavailable_;
    }
    if (!try_keyring) return {};
    auto removed = keyring_->remove(key);
    if (!removed) return prefixed("删除密钥失败: ", std::move(removed).take_error(), ErrorCode::kStorage);
    return {};
}

std::optional<std::string> SecretStore::lookup(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (const auto held = memory_.find(key); held != memory_.end()) return held->second;
        if (keyring_ == nullptr || keyring_unavailable_) return std::nullopt;
    }
    auto found = keyring_->lookup(key);
    if (found) return std::move(*found);
    std::lock_guard lock(mutex_);
    keyring_unavailable_ = true;
    return std::nullopt;
}

bool SecretStore::held_in_memory(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return memory_.count(key) != 0;
}

namespace {

asio::awaitable<CommandResult> save_secret(std::shared_ptr<SecretStore> store, CommandArgs args, CommandContext& context) {
    auto key = checked_key(args);
    if (!key) co_return std::move(key).take_error();
    auto value = checked_value(args);
    if (!value) co_return std::move(value).take_error();
    auto pool = context.runtime.blocking_executor();
    auto work = [store = std::move(store), key = std::move(*key), value = std::move(*value)]() {
        return store->save(key, value);
    };
    auto saved = co_await run_blocking(pool, std::move(work));
    if (!saved) co_return std::move(saved).take_error();
    Json reply = Json::object();
    reply["persistent"] = *saved;
    co_return reply;
}

asio::awaitable<CommandResult> delete_secret(std::shared_ptr<SecretStore> store, CommandArgs args, CommandContext& context) {
    auto key = checked_key(args);
    if (!key) co_return std::move(key).take_error();
    auto pool = context.runtime.blocking_executor();
    auto work = [store = std::move(store), key = std::move(*key)]() -> Result<bool> {
        auto removed = store->remove(key);
        if (!removed) return std::move(removed).take_error();
        return true;
    };
    auto removed = co_await run_blocking(pool, std::move(work));
    if (!removed) co_return std::move(removed).take_error();
    co_return Json(nullptr);
}

}  // namespace

void register_secret_commands(CommandSurface& surface, std::shared_ptr<SecretStore> store) {
    // Keyring calls may wait on D-Bus, so they run on the blocking pool.
    surface.add_async("save_secret", [store](CommandArgs args, CommandContext& context) {
        return save_secret(store, std::move(args), context);
    });
    surface.add_async("delete_secret", [store](CommandArgs args, CommandContext& context) {
        return delete_secret(store, std::move(args), context);
    });
}

}  // namespace koripan
