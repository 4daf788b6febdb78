#include "common/asio.hpp"

#include "common/error_text.hpp"
#include "integrations/secret_store.hpp"

#include <libsecret/secret.h>

#include "common/data_dir.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/utf8.hpp"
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
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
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

constexpr std::string_view kEndpointPrefix = "endpoint:";
constexpr std::string_view kGroupPrefix = "group:";

// The name the keyring holds. Endpoint keys keep the names earlier versions
// stored them under.
std::optional<std::string> keyring_name(SecretSpace space, const std::string& name) {
    if (name.empty() || name.size() > kMaxKeyLength || !is_valid_utf8(name)) return std::nullopt;
    if (space == SecretSpace::kEndpoint) return std::string(kEndpointPrefix) + name;
    if (space == SecretSpace::kGroup) return std::string(kGroupPrefix) + name;
    if (name.starts_with(kEndpointPrefix) || name.starts_with(kGroupPrefix)) return std::nullopt;
    return name;
}

Result<std::string> checked_key(const CommandArgs& args) {
    auto key = args.string("key");
    if (!key) return key;
    if (!keyring_name(SecretSpace::kPage, *key)) return make_error("密钥名称无效", ErrorCode::kInvalidArgument);
    return key;
}

// Decoded by hand so that a wrongly typed value is never echoed in the error.
Result<std::string> checked_value(const CommandArgs& args) {
    auto raw = args.value("value");
    if (!raw) return std::move(raw).take_error();
    if (!(*raw)->is_string()) return args.wrap("value", make_error("invalid type, expected a string"));
    return checked_secret_value((*raw)->get_ref<const std::string&>());
}

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

Result<std::string> checked_secret_value(std::string_view raw) {
    if (raw.size() > kMaxValueLength || !is_valid_utf8(raw)) {
        return make_error("密钥内容无效", ErrorCode::kInvalidArgument);
    }
    const std::string_view value = trim_unicode_space(raw);
    if (value.empty()) return make_error("密钥内容为空", ErrorCode::kInvalidArgument);
    for (std::size_t i = 0; i < value.size();) {
        const auto [c, length] = decode_code_point(value, i);
        if (is_invisible_character(c) || is_unicode_white_space(c)) {
            return make_error("密钥格式不对：不能含空格、换行或看不见的字符，请重新复制粘贴",
                              ErrorCode::kInvalidArgument);
        }
        i += length;
    }
    return std::string(value);
}

SecretStore::SecretStore(std::unique_ptr<Keyring> keyring, Clock now)
    : keyring_(std::move(keyring)), now_(std::move(now)) {}

bool SecretStore::keyring_worth_asking_locked() const {
    if (keyring_ == nullptr) return false;
    return !keyring_failed_at_ || now_() - *keyring_failed_at_ >= kKeyringRetryAfter;
}

void SecretStore::keyring_answered(bool answered) {
    std::lock_guard lock(mutex_);
    if (answered)
        keyring_failed_at_.reset();
    else
        keyring_failed_at_ = now_();
}

Result<bool> SecretStore::save(SecretSpace space, const std::string& name, const std::string& raw_value) {
    const auto key = keyring_name(space, name);
    if (!key) return make_error("密钥名称无效", ErrorCode::kInvalidArgument);
    auto checked = checked_secret_value(raw_value);
    if (!checked) return std::move(checked).take_error();
    const std::string& value = *checked;
    bool try_keyring = false;
    {
        std::lock_guard lock(mutex_);
        try_keyring = keyring_worth_asking_locked();
    }
    if (try_keyring) {
        const bool stored = static_cast<bool>(keyring_->store(*key, value));
        keyring_answered(stored);
        if (stored) {
            std::lock_guard lock(mutex_);
            memory_.erase(*key);
            return true;
        }
    }
    std::lock_guard lock(mutex_);
    memory_[*key] = value;
    return false;
}

Result<void> SecretStore::remove(SecretSpace space, const std::string& name) {
    const auto key = keyring_name(space, name);
    if (!key) return make_error("密钥名称无效", ErrorCode::kInvalidArgument);
    bool try_keyring = false;
    {
        std::lock_guard lock(mutex_);
        memory_.erase(*key);
        try_keyring = keyring_worth_asking_locked();
    }
    if (!try_keyring) return {};
    auto removed = keyring_->remove(*key);
    if (!removed) return prefixed("删除密钥失败: ", std::move(removed).take_error(), ErrorCode::kStorage);
    return {};
}

std::optional<std::string> SecretStore::lookup(SecretSpace space, const std::string& name) {
    const auto key = keyring_name(space, name);
    if (!key) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto held = memory_.find(*key); held != memory_.end()) return held->second;
        if (!keyring_worth_asking_locked()) return std::nullopt;
    }
    auto found = keyring_->lookup(*key);
    keyring_answered(static_cast<bool>(found));
    if (found) return std::move(*found);
    return std::nullopt;
}

bool SecretStore::keyring_answers() {
    {
        std::lock_guard lock(mutex_);
        if (!keyring_worth_asking_locked()) return false;
    }
    const bool answered = static_cast<bool>(keyring_->lookup("koripan:keyring-check"));
    keyring_answered(answered);
    return answered;
}

bool SecretStore::held_in_memory(SecretSpace space, const std::string& name) const {
    const auto key = keyring_name(space, name);
    if (!key) return false;
    std::lock_guard lock(mutex_);
    return memory_.count(*key) != 0;
}

namespace {

asio::awaitable<CommandResult> save_secret(std::shared_ptr<SecretStore> store, CommandArgs args,
                                           CommandContext& context) {
    auto key = checked_key(args);
    if (!key) co_return std::move(key).take_error();
    auto value = checked_value(args);
    if (!value) co_return std::move(value).take_error();
    auto pool = context.runtime.blocking_executor();
    auto work = [store = std::move(store), key = std::move(*key), value = std::move(*value)]() {
        return store->save(SecretSpace::kPage, key, value);
    };
    auto saved = co_await run_blocking(pool, std::move(work));
    if (!saved) co_return std::move(saved).take_error();
    Json reply = Json::object();
    reply["persistent"] = *saved;
    co_return reply;
}

asio::awaitable<CommandResult> delete_secret(std::shared_ptr<SecretStore> store, CommandArgs args,
                                             CommandContext& context) {
    auto key = checked_key(args);
    if (!key) co_return std::move(key).take_error();
    auto pool = context.runtime.blocking_executor();
    auto work = [store = std::move(store), key = std::move(*key)]() -> Result<bool> {
        auto removed = store->remove(SecretSpace::kPage, key);
        if (!removed) return std::move(removed).take_error();
        return true;
    };
    auto removed = co_await run_blocking(pool, std::move(work));
    if (!removed) co_return std::move(removed).take_error();
    co_return Json(nullptr);
}

asio::awaitable<CommandResult> keyring_status(std::shared_ptr<SecretStore> store, CommandContext& context) {
    auto pool = context.runtime.blocking_executor();
    auto work = [store = std::move(store)]() -> Result<bool> { return store->keyring_answers(); };
    auto answers = co_await run_blocking(pool, std::move(work));
    if (!answers) co_return std::move(answers).take_error();
    Json reply = Json::object();
    reply["persistent"] = *answers;
    co_return reply;
}

}  // namespace

void register_secret_commands(CommandSurface& surface, std::shared_ptr<SecretStore> store) {
    // Keyring calls may wait on D-Bus, so they run on the blocking pool.
    surface.add_async("save_secret", {"key", "value"}, [store](CommandArgs args, CommandContext& context) {
        return save_secret(store, std::move(args), context);
    });
    surface.add_async("delete_secret", {"key"}, [store](CommandArgs args, CommandContext& context) {
        return delete_secret(store, std::move(args), context);
    });
    surface.add_async("keyring_status", {},
                      [store](CommandArgs, CommandContext& context) { return keyring_status(store, context); });
}

}  // namespace koripan
