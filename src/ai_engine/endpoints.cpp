#include "ai_engine/endpoints.hpp"

#include <algorithm>
#include <cctype>

#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

constexpr std::string_view kCompletionsSuffix = "/chat/completions";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string member_text(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

const std::vector<BuiltinEndpoint>& builtin_endpoints() {
    static const std::vector<BuiltinEndpoint> endpoints{
        {"siliconflow", "硅基流动", {"silicon-qwen3", "silicon"}, "SILICONFLOW_API_KEY", "SILICONFLOW_BASE_URL",
         "SILICONFLOW_MODEL", "https://api.siliconflow.cn/v1", "Qwen/Qwen3-32B", R"({"enable_thinking":false})"},
        {"dashscope", "阿里百炼", {"qwen3-max", "qwen-max", "qwen"}, "DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL",
         "DASHSCOPE_MODEL", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-max", ""},
        {"deepseek", "DeepSeek", {"deepseek-v3", "deepseek", "deepseek-chat"}, "DEEPSEEK_API_KEY",
         "DEEPSEEK_BASE_URL", "DEEPSEEK_MODEL", "https://api.deepseek.com", "deepseek-v4-flash",
         R"({"thinking":{"type":"disabled"}})"},
    };
    return endpoints;
}

const BuiltinEndpoint* builtin_endpoint(std::string_view id) {
    for (const auto& endpoint : builtin_endpoints()) {
        if (endpoint.id == id) return &endpoint;
    }
    return nullptr;
}

const BuiltinEndpoint* builtin_endpoint_for_model(std::string_view model_id) {
    for (const auto& endpoint : builtin_endpoints()) {
        for (const auto id : endpoint.model_ids) {
            if (id == model_id) return &endpoint;
        }
    }
    return nullptr;
}

Result<std::string> normalise_base_url(std::string_view raw) {
    std::string_view url = trim_unicode_space(raw);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.size() >= kCompletionsSuffix.size() &&
        url.substr(url.size() - kCompletionsSuffix.size()) == kCompletionsSuffix) {
        url.remove_suffix(kCompletionsSuffix.size());
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    }
    std::string_view rest;
    if (starts_with_ignoring_case(url, "https://")) {
        rest = url.substr(8);
    } else if (starts_with_ignoring_case(url, "http://")) {
        rest = url.substr(7);
    } else {
        return make_error("API 地址需以 http:// 或 https:// 开头，例如 https://api.example.com/v1",
                          ErrorCode::kInvalidArgument);
    }
    const bool has_host = !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (!has_host || !clean || !is_valid_utf8(url)) {
        return make_error("API 地址无效：请填写完整地址，例如 https://api.example.com/v1（不能含空格）",
                          ErrorCode::kInvalidArgument);
    }
    return std::string(url);
}

Result<std::vector<EndpointSettings>> parse_endpoint_settings(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).take_error();
    const Json document = std::move(*parsed);
    const auto list = document.is_object() ? document.find("endpoints") : document.end();
    if (list == document.end() || !list->is_array()) return make_error("missing array `endpoints`");
    std::vector<EndpointSettings> endpoints;
    for (const Json& entry : *list) {
        if (!entry.is_object()) return make_error("an entry of `endpoints` is not an object");
        EndpointSettings settings{member_text(entry, "id"), member_text(entry, "name"), member_text(entry, "baseUrl"),
                                  member_text(entry, "model"), false};
        const auto tools = entry.find("supportsTools");
        settings.supports_tools = tools != entry.end() && tools->is_boolean() && tools->get<bool>();
        if (settings.id.empty()) return make_error("an entry of `endpoints` has no `id`");
        endpoints.push_back(std::move(settings));
    }
    return endpoints;
}

std::string serialise_endpoint_settings(const std::vector<EndpointSettings>& endpoints) {
    Json list = Json::array();
    for (const auto& settings : endpoints) {
        Json entry = Json::object();
        entry["id"] = settings.id;
        const bool builtin = builtin_endpoint(settings.id) != nullptr;
        if (!builtin) entry["name"] = settings.name;
        entry["baseUrl"] = settings.base_url;
        entry["model"] = settings.model;
        if (!builtin) entry["supportsTools"] = settings.supports_tools;
        list.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["version"] = 1;
    document["endpoints"] = std::move(list);
    return document.dump(2);
}

Json to_json(const EndpointListing& listing) {
    Json json = Json::object();
    json["id"] = listing.id;
    json["name"] = listing.name;
    json["baseUrl"] = listing.base_url;
    json["model"] = listing.model;
    json["builtin"] = listing.builtin;
    json["supportsTools"] = listing.supports_tools;
    json["keySource"] = listing.key_source;
    json["keyHint"] = listing.key_hint ? Json(*listing.key_hint) : Json(nullptr);
    return json;
}

Result<EndpointChange> decode_endpoint_change(const Json& object) {
    EndpointChange change;
    const auto read = [&object](const char* name, std::optional<std::string>& target) -> Result<void> {
        const auto found = object.find(name);
        if (found == object.end() || found->is_null()) return {};
        // A wrongly typed key is never echoed back.
        if (!found->is_string()) {
            return make_error(std::string("`") + name + "` 必须是文字", ErrorCode::kInvalidArgument);
        }
        target = found->get<std::string>();
        if (!is_valid_utf8(*target)) {
            return make_error(std::string("`") + name + "` 含有无效字符", ErrorCode::kInvalidArgument);
        }
        return {};
    };
    for (const auto& [name, target] : {std::pair{"id", &change.id}, std::pair{"name", &change.name},
                                       std::pair{"baseUrl", &change.base_url}, std::pair{"model", &change.model},
                                       std::pair{"apiKey", &change.api_key},
                                       std::pair{"legacyKeyId", &change.legacy_key_id}}) {
        if (auto ok = read(name, *target); !ok) return std::move(ok).take_error();
    }
    if (const auto tools = object.find("supportsTools"); tools != object.end() && !tools->is_null()) {
        if (!tools->is_boolean()) {
            return make_error("`supportsTools` 必须是 true 或 false", ErrorCode::kInvalidArgument);
        }
        change.supports_tools = tools->get<bool>();
    }
    return change;
}

}  // namespace koripan::ai_engine
