#include "ai_engine/endpoints.hpp"

#include <algorithm>
#include <cctype>

#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan::ai_engine {

namespace {

constexpr std::string_view kCompletionsSuffix = "/chat/completions";
constexpr std::size_t kMaxBaseUrlBytes = 2048;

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
        {"siliconflow",
         "硅基流动",
         {"silicon-qwen3", "silicon"},
         "SILICONFLOW_API_KEY",
         "SILICONFLOW_BASE_URL",
         "SILICONFLOW_MODEL",
         "https://api.siliconflow.cn/v1",
         "Qwen/Qwen3-32B",
         R"({"enable_thinking":false})"},
        {"dashscope",
         "阿里百炼",
         {"qwen3-max", "qwen-max", "qwen"},
         "DASHSCOPE_API_KEY",
         "DASHSCOPE_BASE_URL",
         "DASHSCOPE_MODEL",
         "https://dashscope.aliyuncs.com/compatible-mode/v1",
         "qwen-max",
         ""},
        // DeepSeek's current fast model (V4.1 Flash) reads images too; its
        // former id is still accepted (DeepSeek's model notes, read 2026-12-17).
        {"deepseek",
         "DeepSeek",
         {"deepseek-v3", "deepseek", "deepseek-chat"},
         "DEEPSEEK_API_KEY",
         "DEEPSEEK_BASE_URL",
         "DEEPSEEK_MODEL",
         "https://api.deepseek.com",
         "deepseek-flash",
         R"({"thinking":{"type":"disabled"}})",
         {"deepseek-v4-flash"}},
    };
    return endpoints;
}

bool model_sees_images(const BuiltinEndpoint& endpoint, std::string_view model) {
    const auto has = [&model](std::string_view part) { return model.find(part) != std::string_view::npos; };
    // What each provider publishes about its models, read 2026-12-17:
    // DeepSeek: V4.1 Flash (`deepseek-flash`, alias `deepseek-v4-flash`) takes
    // image input. DashScope (OpenAI-compatible Vision): the qwen3-vl line,
    // qvq, the omni models and the Qwen3.5/3.6/3.7 Plus line; qwen-max and
    // qwen3-max read text only. SiliconFlow: the Qwen-VL models and GLM-4.xV;
    // Qwen/Qwen3-32B reads text only.
    if (endpoint.id == "deepseek") return model == "deepseek-flash" || model == "deepseek-v4-flash";
    if (endpoint.id == "dashscope") {
        return model.starts_with("qwen3-vl") || model.starts_with("qwen-vl") || model.starts_with("qwen2.5-vl") ||
               model.starts_with("qvq") || has("omni") || model.starts_with("qwen3.5-plus") ||
               model.starts_with("qwen3.6-plus") || model.starts_with("qwen3.7-plus");
    }
    if (endpoint.id == "siliconflow") {
        if (has("VL")) return true;
        const auto glm = model.find("GLM-");
        return glm != std::string_view::npos && model.find('V', glm + 4) != std::string_view::npos;
    }
    return false;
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
    // Checked before anything else reads it: a pasted page must not be walked.
    if (raw.size() > kMaxBaseUrlBytes) {
        return make_error("API 地址太长：最多 " + std::to_string(kMaxBaseUrlBytes) + " 个字符，请只填写服务地址",
                          ErrorCode::kInvalidArgument);
    }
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
    const auto invalid = [] {
        return make_error("API 地址无效：请填写完整地址，例如 https://api.example.com/v1（不能含空格）",
                          ErrorCode::kInvalidArgument);
    };
    const bool has_host = !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
    if (!has_host || !is_valid_utf8(url)) return invalid();
    for (std::size_t i = 0; i < url.size();) {
        const auto [c, length] = decode_code_point(url, i);
        if (c == ' ' || is_unicode_white_space(c) || is_invisible_character(c)) return invalid();
        i += length;
    }
    if (url.find('#') != std::string_view::npos) {
        return make_error("API 地址不能含 # 及其后的部分，请删去", ErrorCode::kInvalidArgument);
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    if (authority.find('@') != std::string_view::npos) {
        return make_error("API 地址不能含用户名或密码（@ 之前的部分）：密码请填在 API Key 一栏，地址中删去",
                          ErrorCode::kInvalidArgument);
    }
    std::string_view port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return make_error("API 地址的 IPv6 主机缺少 ]，例如 http://[::1]:8080/v1", ErrorCode::kInvalidArgument);
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return invalid();
        if (!after.empty()) port = after.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        if (colon == 0) return invalid();
        port = authority.substr(colon + 1);
    }
    if (authority.back() == ':' ||
        (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
                           std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535))) {
        return make_error("API 地址的端口无效：应为 1 到 65535 之间的数字", ErrorCode::kInvalidArgument);
    }
    return std::string(url);
}

Result<EndpointSettingsFile> parse_endpoint_settings(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).take_error();
    const Json document = std::move(*parsed);
    const auto list = document.is_object() ? document.find("endpoints") : document.end();
    if (list == document.end() || !list->is_array()) return make_error("missing array `endpoints`");
    EndpointSettingsFile file;
    for (auto member = document.begin(); member != document.end(); ++member) {
        if (member.key() == "version" && member->is_number_integer()) {
            file.version = std::max(1, member->get<int>());
        } else if (member.key() != "endpoints" && member.key() != "version") {
            file.unknown_members[member.key()] = member.value();
        }
    }
    for (const Json& entry : *list) {
        if (!entry.is_object()) return make_error("an entry of `endpoints` is not an object");
        EndpointSettings settings{member_text(entry, "id"), member_text(entry, "name"), member_text(entry, "baseUrl"),
                                  member_text(entry, "model"), false};
        const auto tools = entry.find("supportsTools");
        settings.supports_tools = tools != entry.end() && tools->is_boolean() && tools->get<bool>();
        const auto vision = entry.find("vision");
        settings.vision = vision != entry.end() && vision->is_boolean() && vision->get<bool>();
        if (settings.id.empty()) return make_error("an entry of `endpoints` has no `id`");
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            static constexpr std::string_view kKnown[] = {"id", "name", "baseUrl", "model", "supportsTools"};
            if (std::find(std::begin(kKnown), std::end(kKnown), member.key()) == std::end(kKnown)) {
                settings.unknown_members[member.key()] = member.value();
            }
        }
        file.endpoints.push_back(std::move(settings));
    }
    return file;
}

std::string serialise_endpoint_settings(const EndpointSettingsFile& file) {
    Json list = Json::array();
    for (const auto& settings : file.endpoints) {
        Json entry = Json::object();
        entry["id"] = settings.id;
        const bool builtin = builtin_endpoint(settings.id) != nullptr;
        if (!builtin) entry["name"] = settings.name;
        entry["baseUrl"] = settings.base_url;
        entry["model"] = settings.model;
        if (!builtin) entry["supportsTools"] = settings.supports_tools;
        if (!builtin) entry["vision"] = settings.vision;
        for (auto member = settings.unknown_members.begin(); member != settings.unknown_members.end(); ++member) {
            if (!entry.contains(member.key())) entry[member.key()] = member.value();
        }
        list.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["version"] = file.version;
    document["endpoints"] = std::move(list);
    for (auto member = file.unknown_members.begin(); member != file.unknown_members.end(); ++member) {
        document[member.key()] = member.value();
    }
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
    json["vision"] = listing.vision;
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
    for (const auto& [name, target] :
         {std::pair{"id", &change.id}, std::pair{"name", &change.name}, std::pair{"baseUrl", &change.base_url},
          std::pair{"model", &change.model}, std::pair{"apiKey", &change.api_key},
          std::pair{"legacyKeyId", &change.legacy_key_id}}) {
        if (auto ok = read(name, *target); !ok) return std::move(ok).take_error();
    }
    if (const auto tools = object.find("supportsTools"); tools != object.end() && !tools->is_null()) {
        if (!tools->is_boolean()) {
            return make_error("`supportsTools` 必须是 true 或 false", ErrorCode::kInvalidArgument);
        }
        change.supports_tools = tools->get<bool>();
    }
    if (const auto vision = object.find("vision"); vision != object.end() && !vision->is_null()) {
        if (!vision->is_boolean()) return make_error("`vision` 必须是 true 或 false");
        change.vision = vision->get<bool>();
    }
    return change;
}

}  // namespace koripan::ai_engine
