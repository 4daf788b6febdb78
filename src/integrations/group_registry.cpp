#include "integrations/group_registry.hpp"

#include "common/data_dir.hpp"
#include "common/http_client.hpp"
#include "common/json_parse.hpp"
#include "common/pasted_text.hpp"
#include "common/private_files.hpp"
#include "common/utf8.hpp"
#include "integrations/secret_store.hpp"

namespace koripan {

namespace {

constexpr const char* kSettingsFile = "groups.json";
constexpr std::size_t kMaxNameCharacters = 50;
constexpr std::size_t kMaxAddressLength = 2048;
constexpr std::size_t kMaxSecretLength = 512;
constexpr unsigned kOwnerOnly = 0600;
// A handful of groups takes a few kilobytes; anything this large is not ours.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

std::string address_key(std::string_view id) { return std::string(id) + ":webhook"; }
std::string secret_key(std::string_view id) { return std::string(id) + ":secret"; }

Result<std::string> checked_name(std::string_view raw) {
    std::string name(trim_unicode_space(raw));
    if (name.empty()) return make_error("请填写群名称", ErrorCode::kInvalidArgument);
    if (utf8_prefix(name, kMaxNameCharacters).size() != name.size()) {
        return make_error("群名称太长：最多 50 个字", ErrorCode::kInvalidArgument);
    }
    return name;
}

Result<std::string> checked_address(std::string_view raw) {
    std::string url(trim_unicode_space(raw));
    if (url.empty()) return make_error("请填写 Webhook 地址", ErrorCode::kInvalidArgument);
    if (url.size() > kMaxAddressLength || !http::is_http_address(url)) {
        return make_error("Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址", ErrorCode::kInvalidArgument);
    }
    return url;
}

// Secrets are pasted: surrounding white space goes, anything inside is refused.
Result<std::string> checked_secret(std::string_view raw, GroupPlatform platform) {
    std::string secret(trim_unicode_space(raw));
    if (secret.empty()) return secret;
    if (platform == GroupPlatform::Wecom) {
        return make_error("企业微信群机器人没有签名密钥：请留空", ErrorCode::kInvalidArgument);
    }
    if (secret.size() > kMaxSecretLength || has_control_or_space(secret)) {
        return make_error("签名密钥格式不对：不能含空格或换行，请重新复制粘贴", ErrorCode::kInvalidArgument);
    }
    return secret;
}

Error not_found() { return make_error("找不到这个群：它可能已被删除，请刷新列表", ErrorCode::kNotFound); }

GroupSettings* find(std::vector<GroupSettings>& groups, std::string_view id) {
    for (auto& group : groups) {
        if (group.id == id) return &group;
    }
    return nullptr;
}

}  // namespace

Result<std::vector<GroupSettings>> parse_group_settings(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).take_error();
    if (!parsed->is_array()) return make_error("不是群列表", ErrorCode::kCorruptFile);
    std::vector<GroupSettings> groups;
    for (const auto& entry : *parsed) {
        const auto id = entry.is_object() ? entry.value("id", "") : "";
        const auto platform = parse_group_platform(entry.is_object() ? entry.value("platform", "") : "");
        if (id.empty() || !platform) return make_error("群记录不完整", ErrorCode::kCorruptFile);
        groups.push_back({id, *platform, entry.value("name", "")});
    }
    return groups;
}

std::string serialise_group_settings(const std::vector<GroupSettings>& groups) {
    Json array = Json::array();
    for (const auto& group : groups) {
        array.push_back(
            Json{{"id", group.id}, {"platform", group_platform_name(group.platform)}, {"name", group.name}});
    }
    return array.dump(2);
}

std::string webhook_address_hint(std::string_view url) {
    const auto scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@host: the credentials are not part of the hint.
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    return std::string(host) + " …" + std::string(utf8_suffix(url, 4));
}

Json to_json(const GroupListing& listing) {
    return Json{
        {"id", listing.settings.id},       {"platform", group_platform_name(listing.settings.platform)},
        {"name", listing.settings.name},   {"address", listing.address_hint},
        {"hasSecret", listing.has_secret}, {"storage", listing.storage},
    };
}

GroupRegistry::GroupRegistry(std::shared_ptr<SecretStore> secrets, const Environment& env)
    : secrets_(std::move(secrets)), env_(env) {}

Result<std::filesystem::path> GroupRegistry::settings_file() const {
    auto folder = data_dir(env_);
    if (!folder) return make_error(folder.error(), ErrorCode::kStorage);
    return *folder / kSettingsFile;
}

Result<std::vector<GroupSettings>> GroupRegistry::load_locked() const {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    auto contents = read_regular_file(*file, kMaxSettingsBytes);
    if (!contents) return make_error("读取群通知配置失败: " + contents.error(), ErrorCode::kStorage);
    if (!*contents) return std::vector<GroupSettings>{};
    auto parsed = parse_group_settings(**contents);
    if (!parsed) {
        return make_error(
            "读取群通知配置失败: " + file->string() + " 已损坏（" + parsed.error() + "），请修正或删除该文件后重试",
            ErrorCode::kCorruptFile);
    }
    return parsed;
}

Result<void> GroupRegistry::store_locked(const std::vector<GroupSettings>& groups) const {
    auto file = settings_file();
    if (!file) return std::move(file).take_error();
    auto written = write_file_atomically(*file, serialise_group_settings(groups), kOwnerOnly);
    if (!written) return make_error("保存群通知配置失败: " + written.error(), ErrorCode::kStorage);
    return {};
}

GroupListing GroupRegistry::listing_locked(const GroupSettings& settings) {
    GroupListing listing{settings, "", secrets_->lookup(SecretSpace::kGroup, secret_key(settings.id)).has_value(),
                         "missing"};
    if (const auto address = secrets_->lookup(SecretSpace::kGroup, address_key(settings.id))) {
        listing.address_hint = webhook_address_hint(*address);
        listing.storage =
            secrets_->held_in_memory(SecretSpace::kGroup, address_key(settings.id)) ? "memory" : "keyring";
    }
    return listing;
}

Result<std::vector<GroupListing>> GroupRegistry::list() {
    std::lock_guard lock(mutex_);
    auto groups = load_locked();
    if (!groups) return std::move(groups).take_error();
    std::vector<GroupListing> listings;
    for (const auto& group : *groups) listings.push_back(listing_locked(group));
    return listings;
}

Result<GroupListing> GroupRegistry::save(const GroupChange& change) {
    auto name = checked_name(change.name);
    if (!name) return std::move(name).take_error();
    std::optional<std::string> address;
    if (change.webhook_url) {
        auto checked = checked_address(*change.webhook_url);
        if (!checked) return std::move(checked).take_error();
        address = std::move(*checked);
    } else if (!change.id) {
        return make_error("请填写 Webhook 地址", ErrorCode::kInvalidArgument);
    }
    std::optional<std::string> secret;
    if (change.secret) {
        auto checked = checked_secret(*change.secret, change.platform);
        if (!checked) return std::move(checked).take_error();
        secret = std::move(*checked);
    }

    std::lock_guard lock(mutex_);
    auto groups = load_locked();
    if (!groups) return std::move(groups).take_error();
    GroupSettings* group = nullptr;
    if (change.id) {
        group = find(*groups, *change.id);
        if (group == nullptr) return not_found();
    } else {
        for (auto& existing : *groups) {
            if (existing.platform == change.platform &&
                secrets_->lookup(SecretSpace::kGroup, address_key(existing.id)) == address) {
                group = &existing;
            }
        }
    }
    if (group == nullptr) group = &groups->emplace_back(GroupSettings{random_record_id("group-"), change.platform, ""});
    group->platform = change.platform;
    group->name = *name;
    if (address) {
        if (auto saved = secrets_->save(SecretSpace::kGroup, address_key(group->id), *address); !saved)
            return std::move(saved).take_error();
    }
    // A WeChat Work robot never signs, so a secret left from another platform goes.
    if (group->platform == GroupPlatform::Wecom) secret = "";
    if (secret && !secret->empty()) {
        if (auto saved = secrets_->save(SecretSpace::kGroup, secret_key(group->id), *secret); !saved)
            return std::move(saved).take_error();
    } else if (secret) {
        if (auto removed = secrets_->remove(SecretSpace::kGroup, secret_key(group->id)); !removed)
            return std::move(removed).take_error();
    }
    const GroupSettings saved_settings = *group;
    if (auto stored = store_locked(*groups); !stored) return std::move(stored).take_error();
    return listing_locked(saved_settings);
}

Result<void> GroupRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto groups = load_locked();
    if (!groups) return std::move(groups).take_error();
    std::erase_if(*groups, [&](const GroupSettings& group) { return group.id == id; });
    if (auto stored = store_locked(*groups); !stored) return stored;
    if (auto removed = secrets_->remove(SecretSpace::kGroup, address_key(id)); !removed) return removed;
    return secrets_->remove(SecretSpace::kGroup, secret_key(id));
}

Result<GroupSettings> GroupRegistry::settings(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto groups = load_locked();
    if (!groups) return std::move(groups).take_error();
    const GroupSettings* group = find(*groups, id);
    if (group == nullptr) return not_found();
    return *group;
}

Result<GroupTarget> GroupRegistry::target(const std::string& id) {
    auto group = settings(id);
    if (!group) return std::move(group).take_error();
    std::lock_guard lock(mutex_);
    auto address = secrets_->lookup(SecretSpace::kGroup, address_key(id));
    if (!address) {
        return make_error("这个群的 Webhook 地址没有保存下来（钥匙串不可用）：请在 设置 → 群通知 里重新填写",
                          ErrorCode::kNotFound);
    }
    return GroupTarget{std::move(*group), std::move(*address), secrets_->lookup(SecretSpace::kGroup, secret_key(id))};
}

}  // namespace koripan
