/*
 * Keeps the provider endpoints: built-in ones described by builtin tables, custom ones stored in
 * endpoints.json in the data folder, and their keys held in the SecretStore's endpoint space.
 * Every public method takes mutex_ and rereads the file through load_locked; no settings are
 * cached between calls. A change is applied by apply_locked to the loaded vector, then the file is
 * rewritten atomically, and only after that is the key saved or removed. A route for a built-in
 * prefers environment variables, then saved settings, then built-in defaults. A damaged file is
 * renamed aside, and notice_ holds a one-time message until take_notice hands it out.
 */
#include "ai_engine/endpoints.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include "common/data_dir.hpp"
#include "common/error_text.hpp"
#include "common/pasted_text.hpp"
#include "common/private_files.hpp"
#include "common/utf8.hpp"
#include "integrations/secret_store.hpp"

namespace koripan::ai_engine {

namespace {

constexpr const char* kSettingsFile = "endpoints.json";
// The name limit is checked against bytes as kMaxNameLength * 4, so 100 characters of up to four
// UTF-8 bytes each, 400 bytes, pass.
constexpr std::size_t kMaxNameLength = 100;
// Compared against the trimmed model's byte size.
constexpr std::size_t kMaxModelLength = 200;
constexpr std::size_t kMaxLegacyIdLength = 200;
constexpr unsigned kOwnerOnly = 0600;
// Largest settings file read_regular_file is allowed to read: 1 MiB.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

Result<std::string> checked_name(const std::string& raw) {
    std::string name(trim_unicode_space(raw));
    if (name.empty()) return make_error("请填写显示名称", ErrorCode::kInvalidArgument);
    if (name.size() > kMaxNameLength * 4) return make_error("显示名称太长", ErrorCode::kInvalidArgument);
    return name;
}

// may_be_empty is true for built-ins, where an empty model means "use the built-in default" in
// route_locked.
Result<std::string> checked_model(const std::string& raw, bool may_be_empty) {
    std::string model(trim_unicode_space(raw));
    if (model.empty() && !may_be_empty) return make_error("请填写模型名称 (Model ID)", ErrorCode::kInvalidArgument);
    if (model.size() > kMaxModelLength || has_control_or_space(model)) {
        return make_error("模型名称无效：不能含空格，且不超过 200 个字符", ErrorCode::kInvalidArgument);
    }
    return model;
}

// Keys are pasted, often from web pages: the secret store's one check applies;
// an empty key (after trimming) deletes the stored one.
Result<std::string> checked_key(const std::string& raw) {
    // A key that is only whitespace becomes an empty string, which save turns into removing the
    // stored key. Other keys go to checked_secret_value untrimmed.
    if (trim_unicode_space(raw).empty()) return std::string();
    return checked_secret_value(raw);
}

// A key that reaches a request header: one from the environment, or one an
// older version stored before every key was checked.
Result<std::string> usable_key(std::string key, const std::string& refusal) {
    // An empty key passes unchecked and leaves the route without a key. A rejected one becomes a
    // kProviderAuth error carrying the caller's refusal text.
    if (key.empty()) return key;
    auto checked = checked_secret_value(key);
    if (!checked) return make_error(refusal, ErrorCode::kProviderAuth);
    return checked;
}

std::string stored_key_refusal(std::string_view endpoint_name) {
    return std::string(endpoint_name) + " 的 API Key 含有空格、换行或看不见的字符，请在设置中重新填写";
}

// Linear search returning the first entry with that id, or null.
EndpointSettings* find_settings(std::vector<EndpointSettings>& endpoints, std::string_view id) {
    for (auto& settings : endpoints) {
        if (settings.id == id) return &settings;
    }
    return nullptr;
}

const EndpointSettings* find_settings(const std::vector<EndpointSettings>& endpoints, std::string_view id) {
    for (const auto& settings : endpoints) {
        if (settings.id == id) return &settings;
    }
    return nullptr;
}

}  // namespace

EndpointRegistry::EndpointRegistry(std::shared_ptr<SecretStore> secrets, const Environment& env)
    : secrets_(std::move(secrets)), env_(env) {}

// Fails when the data folder cannot be found; otherwise the result is that folder joined with
// endpoints.json.
Result<std::filesystem::path> EndpointRegistry::settings_file() const {
    auto folder = data_dir(env_);
    if (!folder) return std::move(folder).take_error();
    return *folder / kSettingsFile;
}

// Three outcomes: a missing file gives empty settings; a kStorage read error is returned and the
// file is left alone; any other read error, or text that does not parse, sends the file aside.
Result<EndpointSettingsFile> EndpointRegistry::load_locked() {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    // Leftover temporaries are cleared only once per registry instance, on its first load.
    if (!tidied_) {
        // Temporaries of a rewrite the process did not live to rename.
        tidied_ = true;
        (void)remove_temporaries_of(*file);
    }
    auto text = read_regular_file(*file, kMaxSettingsBytes);
    // A successful read with no value means the file does not exist, so only the built-ins apply.
    if (text && !text->has_value()) return EndpointSettingsFile{};
    if (!text && text.error_code() == ErrorCode::kStorage) {
        return make_error("读取模型配置失败: " + file->string() + ": " + text.error(), ErrorCode::kStorage);
    }
    // The reason shown to the owner is either the read error's text or "not valid model settings"
    // for text that failed to parse.
    std::string reason = text ? "内容不是有效的模型配置" : text.error();
    if (text) {
        auto parsed = parse_endpoint_settings(**text);
        if (parsed) return parsed;
    }
    return set_aside_locked(*file, reason);
}

// A damaged file stops nothing: it moves aside untouched, the built-in
// endpoints carry on, and the owner is told once where the old file is.
Result<EndpointSettingsFile> EndpointRegistry::set_aside_locked(const std::filesystem::path& file,
                                                                const std::string& reason) {
    // The stamp uses UTC in the form YYYYMMDD-HHMMSS, giving endpoints.json.damaged-<stamp>.
    const auto seconds = std::chrono::system_clock::to_time_t(env_.now());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::filesystem::path aside = file.string() + ".damaged-" + stamp;
    // symlink_status counts even a dangling link as taken. Later names gain -2, -3 and so on until
    // one is free.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++n) {
        aside = file.string() + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    // If the rename fails, the damaged file stays in place and every load keeps failing with
    // kCorruptFile until the owner acts.
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        return make_error("读取模型配置失败: " + file.string() + " 已损坏（" + reason + "），请修正或删除该文件后重试",
                          ErrorCode::kCorruptFile);
    }
    notice_ = "模型配置文件已损坏（" + reason + "），已原样另存为 " + aside.string() +
              "；现使用内置模型，自定义模型需要在 设置 → 模型 中重新添加";
    // Empty settings let callers go on with only the built-ins.
    return EndpointSettingsFile{};
}

std::optional<std::string> EndpointRegistry::take_notice() {
    std::lock_guard lock(mutex_);
    // Reading the file is what finds a damaged one.
    (void)load_locked();
    // std::exchange clears the notice, so each damaged file is reported once.
    return std::exchange(notice_, std::nullopt);
}

Result<void> EndpointRegistry::store_locked(const EndpointSettingsFile& settings) const {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    // The whole file is rewritten each time, readable only by its owner (0600).
    auto written = write_file_atomically(*file, serialise_endpoint_settings(settings), kOwnerOnly);
    if (!written) return prefixed("保存模型配置失败: ", std::move(written).take_error(), ErrorCode::kStorage);
    return {};
}

std::optional<std::string> EndpointRegistry::variable(const char* name) const { return env_.non_empty(name); }

std::optional<std::string> EndpointRegistry::stored_key_locked(const std::string& id) {
    auto key = secrets_->lookup(SecretSpace::kEndpoint, id);
    // An empty stored value counts as no key, so listings show "none" rather than an empty hint.
    if (key && key->empty()) return std::nullopt;
    return key;
}

Result<ProviderRoute> EndpointRegistry::route_locked(const std::vector<EndpointSettings>& endpoints,
                                                     std::string_view id) {
    const EndpointSettings* settings = find_settings(endpoints, id);
    ProviderRoute route;
    route.endpoint_id = std::string(id);
    if (const BuiltinEndpoint* builtin = builtin_endpoint(id)) {
        // Key order: a non-empty environment variable, else the stored key, else empty. The
        // refusal text names the variable only when the key came from it.
        const auto from_variable = variable(builtin->key_variable);
        auto key = usable_key(from_variable.value_or(stored_key_locked(route.endpoint_id).value_or("")),
                              from_variable ? std::string("环境变量 ") + builtin->key_variable +
                                                  " 含有空格、换行或看不见的字符，请改正后重新启动膳策"
                                            : stored_key_refusal(builtin->name));
        if (!key) return std::move(key).take_error();
        route.key = std::move(*key);
        std::string base = std::string(builtin->default_base_url);
        // Base URL order: variable, then saved settings, then the default. The chosen one is
        // normalised even when it is the default.
        if (auto from_variable = variable(builtin->base_url_variable)) {
            base = *from_variable;
        } else if (settings != nullptr && !settings->base_url.empty()) {
            base = settings->base_url;
        }
        auto normalised = normalise_base_url(base);
        if (!normalised) return prefixed(std::string(builtin->name) + " 的 ", std::move(normalised).take_error());
        route.base_url = std::move(*normalised);
        route.model_sent = std::string(builtin->default_model);
        if (auto from_variable = variable(builtin->model_variable)) {
            route.model_sent = *from_variable;
        } else if (settings != nullptr && !settings->model.empty()) {
            route.model_sent = settings->model;
        }
        // Only the default model or one of its aliases gets the built-in's extra members; any
        // other model chosen through a variable or settings is sent without them.
        const bool default_model =
            route.model_sent == builtin->default_model ||
            std::find(builtin->default_model_aliases.begin(), builtin->default_model_aliases.end(), route.model_sent) !=
                builtin->default_model_aliases.end();
        if (default_model && !builtin->no_thinking_members.empty()) {
            route.extra_members = Json::parse(builtin->no_thinking_members);
        }
        // Built-ins always offer tools; apply_locked refuses to turn this off.
        route.supports_tools = true;
        route.vision = model_sees_images(*builtin, route.model_sent);
        return route;
    }
    // A custom id with no saved entry cannot be routed. A saved custom base URL is normalised
    // again here, so a bad saved address fails at use.
    if (settings == nullptr) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
    auto normalised = normalise_base_url(settings->base_url);
    if (!normalised) return std::move(normalised).take_error();
    route.base_url = std::move(*normalised);
    route.model_sent = settings->model;
    auto key = usable_key(stored_key_locked(route.endpoint_id).value_or(""), stored_key_refusal(settings->name));
    if (!key) return std::move(key).take_error();
    route.key = std::move(*key);
    route.supports_tools = settings->supports_tools;
    route.vision = settings->vision;
    return route;
}

EndpointListing EndpointRegistry::listing_locked(const std::vector<EndpointSettings>& endpoints, std::string_view id) {
    EndpointListing listing;
    listing.id = std::string(id);
    const EndpointSettings* settings = find_settings(endpoints, id);
    std::optional<std::string> key;
    if (const BuiltinEndpoint* builtin = builtin_endpoint(id)) {
        listing.builtin = true;
        listing.supports_tools = true;
        listing.name = std::string(builtin->name);
        // If the route fails (a bad key or address), the listing still shows the built-in's
        // defaults instead of failing the whole list.
        if (auto route = route_locked(endpoints, id)) {
            listing.base_url = route->base_url;
            listing.model = route->model_sent;
        } else {
            listing.base_url = std::string(builtin->default_base_url);
            listing.model = std::string(builtin->default_model);
        }
        listing.vision = model_sees_images(*builtin, listing.model);
        // A variable takes precedence. Otherwise the key source is "memory" or "keyring" depending
        // on where the store holds it, and "none" when there is no key.
        key = variable(builtin->key_variable);
        if (key) listing.key_source = "env";
    } else if (settings != nullptr) {
        listing.name = settings->name;
        listing.base_url = settings->base_url;
        listing.model = settings->model;
        listing.supports_tools = settings->supports_tools;
        listing.vision = settings->vision;
    }
    if (!key) {
        key = stored_key_locked(listing.id);
        if (key)
            listing.key_source = secrets_->held_in_memory(SecretSpace::kEndpoint, listing.id) ? "memory" : "keyring";
    }
    if (!key) listing.key_source = "none";
    // Only the last four UTF-8 characters of a key ever leave the registry.
    if (key) listing.key_hint = std::string(utf8_suffix(*key, 4));
    return listing;
}

Result<std::vector<EndpointListing>> EndpointRegistry::list() {
    std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    const auto& endpoints = loaded->endpoints;
    std::vector<EndpointListing> listings;
    // Built-ins come first in their table order. Saved entries that carry a built-in id hold only
    // overrides and are already listed, so they are skipped.
    for (const auto& builtin : builtin_endpoints()) listings.push_back(listing_locked(endpoints, builtin.id));
    for (const auto& settings : endpoints) {
        if (builtin_endpoint(settings.id) == nullptr) listings.push_back(listing_locked(endpoints, settings.id));
    }
    return listings;
}

Result<EndpointRegistry::AppliedChange> EndpointRegistry::apply_locked(std::vector<EndpointSettings>& endpoints,
                                                                       const EndpointChange& change) {
    EndpointSettings* target = nullptr;
    bool builtin = false;
    if (change.id) {
        builtin = builtin_endpoint(*change.id) != nullptr;
        target = find_settings(endpoints, *change.id);
        // A built-in's first change creates its settings entry, which then carries only the
        // overrides.
        if (target == nullptr && builtin)
            target = &endpoints.emplace_back(EndpointSettings{*change.id, {}, {}, {}, false});
        if (target == nullptr) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
        if (builtin && change.name) return make_error("内置模型的名称不能修改", ErrorCode::kInvalidArgument);
        // Setting supports_tools to true on a built-in is allowed but ignored further down.
        if (builtin && change.supports_tools == false) {
            return make_error("内置模型始终支持工具调用，不能关闭", ErrorCode::kInvalidArgument);
        }
    } else {
        // A new endpoint needs all three values. Its id gets the "custom-" prefix that
        // route_for_model relies on to recognise custom models.
        if (!change.name || !change.base_url || !change.model) {
            return make_error("请填写完整信息：显示名称、API 地址和模型名称", ErrorCode::kInvalidArgument);
        }
        target = &endpoints.emplace_back(EndpointSettings{random_record_id("custom-"), {}, {}, {}, false});
    }

    if (change.name) {
        auto name = checked_name(*change.name);
        if (!name) return std::move(name).take_error();
        target->name = std::move(*name);
    }
    if (change.base_url) {
        // For a built-in, a blank address clears the override so the default or variable applies
        // again. A custom endpoint's blank address goes to normalise_base_url.
        if (builtin && trim_unicode_space(*change.base_url).empty()) {
            target->base_url.clear();
        } else {
            auto base = normalise_base_url(*change.base_url);
            if (!base) return std::move(base).take_error();
            target->base_url = std::move(*base);
        }
    }
    if (change.model) {
        auto model = checked_model(*change.model, builtin);
        if (!model) return std::move(model).take_error();
        target->model = std::move(*model);
    }
    if (change.supports_tools && !builtin) target->supports_tools = *change.supports_tools;
    if (change.vision && !builtin) target->vision = *change.vision;
    // A key left as nullopt means the stored key stays untouched; an empty string means remove it.
    AppliedChange applied{target->id, std::nullopt, std::nullopt};
    if (change.api_key) {
        auto checked = checked_key(*change.api_key);
        if (!checked) return std::move(checked).take_error();
        applied.key = std::move(*checked);
    }
    // A legacy key is read only when no new key was given.
    if (!applied.key && change.legacy_key_id) {
        if (change.legacy_key_id->empty() || change.legacy_key_id->size() > kMaxLegacyIdLength) {
            return make_error("旧模型记录无效", ErrorCode::kInvalidArgument);
        }
        // Only the page's own namespace: an endpoint key never moves this way.
        applied.legacy_name = *change.legacy_key_id;
        // If the page space holds nothing under that name, legacy_name is still set, and save
        // still asks to remove it.
        if (auto legacy = secrets_->lookup(SecretSpace::kPage, *applied.legacy_name)) {
            auto checked = checked_key(*legacy);
            if (!checked) return std::move(checked).take_error();
            applied.key = std::move(*checked);
        }
    }
    return applied;
}

Result<EndpointListing> EndpointRegistry::save(const EndpointChange& change) {
    std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    std::vector<EndpointSettings>& endpoints = loaded->endpoints;
    auto applied = apply_locked(endpoints, change);
    if (!applied) return std::move(applied).take_error();
    // These names refer into *applied, which lives until the end of the function.
    const auto& [id, key, legacy_name] = *applied;

    // The file is written before the keyring. If the key step fails, the settings change is
    // already on disk.
    auto stored = store_locked(*loaded);
    if (!stored) return std::move(stored).take_error();
    if (key) {
        if (key->empty()) {
            if (auto removed = secrets_->remove(SecretSpace::kEndpoint, id); !removed)
                return std::move(removed).take_error();
        } else {
            auto saved = secrets_->save(SecretSpace::kEndpoint, id, *key);
            if (!saved) return std::move(saved).take_error();
        }
    }
    // The old record's copy goes once the endpoint holds the key.
    if (legacy_name) (void)secrets_->remove(SecretSpace::kPage, *legacy_name);
    // Listed from the changed vector just written, so no second read is needed.
    return listing_locked(endpoints, id);
}

Result<ProviderRoute> EndpointRegistry::route_for_trial(const EndpointChange& change) {
    std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    // The change goes into a local vector that is never stored, so a trial leaves the file and the
    // keyring untouched. A legacy key is only read, not moved.
    std::vector<EndpointSettings> endpoints = std::move(loaded->endpoints);
    auto applied = apply_locked(endpoints, change);
    if (!applied) return std::move(applied).take_error();
    auto route = route_locked(endpoints, applied->id);
    if (!route) return route;
    // The key being tried wins over the stored one and over a variable's.
    if (applied->key && !applied->key->empty()) route->key = *applied->key;
    return route;
}

Result<void> EndpointRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Built-ins are refused before the file is read.
    if (builtin_endpoint(id) != nullptr) return make_error("内置模型不能删除", ErrorCode::kInvalidArgument);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    auto& endpoints = loaded->endpoints;
    const auto before = endpoints.size();
    std::erase_if(endpoints, [&id](const EndpointSettings& settings) { return settings.id == id; });
    // Every entry with the id is erased; finding none is a kNotFound error. The key is removed
    // only after the file is stored.
    if (endpoints.size() == before) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
    auto stored = store_locked(*loaded);
    if (!stored) return stored;
    return secrets_->remove(SecretSpace::kEndpoint, id);
}

Result<std::optional<ProviderRoute>> EndpointRegistry::route_for_model(std::string_view model_id) {
    std::lock_guard lock(mutex_);
    const BuiltinEndpoint* builtin = builtin_endpoint_for_model(model_id);
    // A model id that is neither a built-in's nor prefixed "custom-" gives an empty optional
    // without reading the file.
    if (builtin == nullptr && !model_id.starts_with("custom-")) return std::optional<ProviderRoute>();
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    const std::string_view id = builtin != nullptr ? builtin->id : model_id;
    // An unknown custom id also gives an empty optional, not an error, so the question gets the
    // offline reply.
    if (builtin == nullptr && find_settings(loaded->endpoints, id) == nullptr) return std::optional<ProviderRoute>();
    auto route = route_locked(loaded->endpoints, id);
    if (!route) return std::move(route).take_error();
    return std::optional<ProviderRoute>(std::move(*route));
}

Result<ProviderRoute> EndpointRegistry::route_for_endpoint(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    // Unlike route_for_model, an unknown id here is a kNotFound error from route_locked.
    return route_locked(loaded->endpoints, id);
}

}  // namespace koripan::ai_engine
