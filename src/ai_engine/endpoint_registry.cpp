#include "ai_engine/endpoints.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "common/data_dir.hpp"
#include "common/error_text.hpp"
#include "common/utf8.hpp"
#include "integrations/secret_store.hpp"

namespace koripan::ai_engine {

namespace {

constexpr const char* kSettingsFile = "endpoints.json";
constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxModelLength = 200;
constexpr std::size_t kMaxKeyLength = 4096;
constexpr std::size_t kMaxLegacyIdLength = 200;
constexpr unsigned kOwnerOnly = 0600;

std::string secret_name(std::string_view endpoint_id) { return "endpoint:" + std::string(endpoint_id); }

std::string new_custom_id() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 35);
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id = "custom-";
    for (int i = 0; i < 10; ++i) id.push_back(kDigits[digit(random)]);
    return id;
}

// Any white space counts, the non-breaking and full-width kinds too.
bool has_control_or_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_code_point(text, i);
        if (c < 0x20 || c == 0x7f || is_unicode_white_space(c)) return true;
        i += length;
    }
    return false;
}

Result<std::string> checked_name(const std::string& raw) {
    std::string name(trim_unicode_space(raw));
    if (name.empty()) return make_error("请填写显示名称", ErrorCode::kInvalidArgument);
    if (name.size() > kMaxNameLength * 4) return make_error("显示名称太长", ErrorCode::kInvalidArgument);
    return name;
}

Result<std::string> checked_model(const std::string& raw, bool may_be_empty) {
    std::string model(trim_unicode_space(raw));
    if (model.empty() && !may_be_empty) return make_error("请填写模型名称 (Model ID)", ErrorCode::kInvalidArgument);
    if (model.size() > kMaxModelLength || has_control_or_space(model)) {
        return make_error("模型名称无效：不能含空格，且不超过 200 个字符", ErrorCode::kInvalidArgument);
    }
    return model;
}

// Keys are pasted, often from web pages: surrounding white space (non-breaking
// and full-width spaces too) goes, anything inside that could break the
// Authorization header is refused.
Result<std::string> checked_key(const std::string& raw) {
    std::string key(trim_unicode_space(raw));
    if (key.size() > kMaxKeyLength || has_control_or_space(key)) {
        return make_error("API Key 格式不对：不能含空格或换行，请重新复制粘贴", ErrorCode::kInvalidArgument);
    }
    return key;
}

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

Result<std::filesystem::path> EndpointRegistry::settings_file() const {
    auto folder = data_dir(env_);
    if (!folder) return std::move(folder).take_error();
    return *folder / kSettingsFile;
}

Result<std::vector<EndpointSettings>> EndpointRegistry::load_locked() const {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    std::error_code ec;
    if (!std::filesystem::exists(*file, ec)) return std::vector<EndpointSettings>{};
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (!in && !in.eof()) return make_error("读取模型配置失败: 无法打开 " + file->string(), ErrorCode::kStorage);
    auto parsed = parse_endpoint_settings(contents.str());
    if (!parsed) {
        return make_error(
            "读取模型配置失败: " + file->string() + " 已损坏（" + parsed.error() + "），请修正或删除该文件后重试",
            ErrorCode::kCorruptFile);
    }
    return parsed;
}

Result<void> EndpointRegistry::store_locked(const std::vector<EndpointSettings>& endpoints) const {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    auto written = write_file_atomically(*file, serialise_endpoint_settings(endpoints), kOwnerOnly);
    if (!written) return prefixed("保存模型配置失败: ", std::move(written).take_error(), ErrorCode::kStorage);
    return {};
}

std::optional<std::string> EndpointRegistry::variable(const char* name) const { return env_.non_empty(name); }

std::optional<std::string> EndpointRegistry::stored_key_locked(const std::string& id) {
    auto key = secrets_->lookup(secret_name(id));
    if (key && key->empty()) return std::nullopt;
    return key;
}

Result<ProviderRoute> EndpointRegistry::route_locked(const std::vector<EndpointSettings>& endpoints,
                                                      std::string_view id) {
    const EndpointSettings* settings = find_settings(endpoints, id);
    ProviderRoute route;
    route.endpoint_id = std::string(id);
    if (const BuiltinEndpoint* builtin = builtin_endpoint(id)) {
        route.key = variable(builtin->key_variable).value_or(stored_key_locked(route.endpoint_id).value_or(""));
        std::string base = std::string(builtin->default_base_url);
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
        if (route.model_sent == builtin->default_model && !builtin->no_thinking_members.empty()) {
            route.extra_members = Json::parse(builtin->no_thinking_members);
        }
        route.supports_tools = true;
        return route;
    }
    if (settings == nullptr) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
    auto normalised = normalise_base_url(settings->base_url);
    if (!normalised) return std::move(normalised).take_error();
    route.base_url = std::move(*normalised);
    route.model_sent = settings->model;
    route.key = stored_key_locked(route.endpoint_id).value_or("");
    route.supports_tools = settings->supports_tools;
    return route;
}

EndpointListing EndpointRegistry::listing_locked(const std::vector<EndpointSettings>& endpoints,
                                                 std::string_view id) {
    EndpointListing listing;
    listing.id = std::string(id);
    const EndpointSettings* settings = find_settings(endpoints, id);
    std::optional<std::string> key;
    if (const BuiltinEndpoint* builtin = builtin_endpoint(id)) {
        listing.builtin = true;
        listing.supports_tools = true;
        listing.name = std::string(builtin->name);
        if (auto route = route_locked(endpoints, id)) {
            listing.base_url = route->base_url;
            listing.model = route->model_sent;
        } else {
            listing.base_url = std::string(builtin->default_base_url);
            listing.model = std::string(builtin->default_model);
        }
        key = variable(builtin->key_variable);
        if (key) listing.key_source = "env";
    } else if (settings != nullptr) {
        listing.name = settings->name;
        listing.base_url = settings->base_url;
        listing.model = settings->model;
        listing.supports_tools = settings->supports_tools;
    }
    if (!key) {
        key = stored_key_locked(listing.id);
        if (key) listing.key_source = secrets_->held_in_memory(secret_name(listing.id)) ? "memory" : "keyring";
    }
    if (!key) listing.key_source = "none";
    if (key) listing.key_hint = std::string(utf8_suffix(*key, 4));
    return listing;
}

Result<std::vector<EndpointListing>> EndpointRegistry::list() {
    std::lock_guard lock(mutex_);
    auto endpoints = load_locked();
    if (!endpoints) return std::move(endpoints).take_error();
    std::vector<EndpointListing> listings;
    for (const auto& builtin : builtin_endpoints()) listings.push_back(listing_locked(*endpoints, builtin.id));
    for (const auto& settings : *endpoints) {
        if (builtin_endpoint(settings.id) == nullptr) listings.push_back(listing_locked(*endpoints, settings.id));
    }
    return listings;
}

Result<EndpointListing> EndpointRegistry::save(const EndpointChange& change) {
    std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    std::vector<EndpointSettings> endpoints = std::move(*loaded);

    EndpointSettings* target = nullptr;
    bool builtin = false;
    if (change.id) {
        builtin = builtin_endpoint(*change.id) != nullptr;
        target = find_settings(endpoints, *change.id);
        if (target == nullptr && builtin) target = &endpoints.emplace_back(EndpointSettings{*change.id, {}, {}, {}, false});
        if (target == nullptr) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
        if (builtin && change.name) return make_error("内置模型的名称不能修改", ErrorCode::kInvalidArgument);
        if (builtin && change.supports_tools == false) {
            return make_error("内置模型始终支持工具调用，不能关闭", ErrorCode::kInvalidArgument);
        }
    } else {
        if (!change.name || !change.base_url || !change.model) {
            return make_error("请填写完整信息：显示名称、API 地址和模型名称", ErrorCode::kInvalidArgument);
        }
        target = &endpoints.emplace_back(EndpointSettings{new_custom_id(), {}, {}, {}, false});
    }

    if (change.name) {
        auto name = checked_name(*change.name);
        if (!name) return std::move(name).take_error();
        target->name = std::move(*name);
    }
    if (change.base_url) {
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
    std::optional<std::string> key;
    if (change.api_key) {
        auto checked = checked_key(*change.api_key);
        if (!checked) return std::move(checked).take_error();
        key = std::move(*checked);
    }
    std::optional<std::string> legacy_name;
    if (!key && change.legacy_key_id) {
        if (change.legacy_key_id->empty() || change.legacy_key_id->size() > kMaxLegacyIdLength) {
            return make_error("旧模型记录无效", ErrorCode::kInvalidArgument);
        }
        legacy_name = *change.legacy_key_id;
        if (auto legacy = secrets_->lookup(*legacy_name)) key = std::move(*legacy);
    }

    const std::string id = target->id;
    auto stored = store_locked(endpoints);
    if (!stored) return std::move(stored).take_error();
    if (key) {
        if (key->empty()) {
            if (auto removed = secrets_->remove(secret_name(id)); !removed) return std::move(removed).take_error();
        } else {
            auto saved = secrets_->save(secret_name(id), *key);
            if (!saved) return std::move(saved).take_error();
        }
    }
    // The old record's copy goes once the endpoint holds the key.
    if (legacy_name) (void)secrets_->remove(*legacy_name);
    return listing_locked(endpoints, id);
}

Result<void> EndpointRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (builtin_endpoint(id) != nullptr) return make_error("内置模型不能删除", ErrorCode::kInvalidArgument);
    auto loaded = load_locked();
    if (!loaded) return std::move(loaded).take_error();
    auto& endpoints = *loaded;
    const auto before = endpoints.size();
    std::erase_if(endpoints, [&id](const EndpointSettings& settings) { return settings.id == id; });
    if (endpoints.size() == before) return make_error("找不到这个模型配置，请刷新设置页后重试", ErrorCode::kNotFound);
    auto stored = store_locked(endpoints);
    if (!stored) return stored;
    return secrets_->remove(secret_name(id));
}

Result<std::optional<ProviderRoute>> EndpointRegistry::route_for_model(std::string_view model_id) {
    std::lock_guard lock(mutex_);
    const BuiltinEndpoint* builtin = builtin_endpoint_for_model(model_id);
    if (builtin == nullptr && !model_id.starts_with("custom-")) return std::optional<ProviderRoute>();
    auto endpoints = load_locked();
    if (!endpoints) return std::move(endpoints).take_error();
    const std::string_view id = builtin != nullptr ? builtin->id : model_id;
    if (builtin == nullptr && find_settings(*endpoints, id) == nullptr) return std::optional<ProviderRoute>();
    auto route = route_locked(*endpoints, id);
    if (!route) return std::move(route).take_error();
    return std::optional<ProviderRoute>(std::move(*route));
}

Result<ProviderRoute> EndpointRegistry::route_for_endpoint(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto endpoints = load_locked();
    if (!endpoints) return std::move(endpoints).take_error();
    return route_locked(*endpoints, id);
}

}  // namespace koripan::ai_engine
