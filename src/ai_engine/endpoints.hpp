// Chat-completion endpoints: the three built-in providers and the user's own
// OpenAI-compatible services. Settings (address, model, names) live in
// `endpoints.json` in the data folder; keys live only in the secret store
// (the desktop keyring, or memory for this run) and never leave this module
// except in the Authorization header of a request.
//
// Resolution for a question: a built-in model id (or alias) selects its
// provider, a custom endpoint's id selects it, anything else has no endpoint.
// For a built-in provider the key is its `*_API_KEY` variable when set, else
// the stored key; the address is `*_BASE_URL`, else the stored one, else the
// default; the model is `*_MODEL`, else the stored one, else the default.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan {
class SecretStore;
}

namespace koripan::ai_engine {

struct BuiltinEndpoint {
    std::string_view id;
    std::string_view name;
    std::vector<std::string_view> model_ids;  // ids of the model picker that select it
    const char* key_variable;
    const char* base_url_variable;
    const char* model_variable;
    std::string_view default_base_url;
    std::string_view default_model;
    // Members sent with the default model (or a former id of it) to keep it
    // from thinking first (slow, and billed); another model id gets none.
    std::string_view no_thinking_members;  // a JSON object
    // Earlier ids of the default model that the provider still accepts.
    std::vector<std::string_view> default_model_aliases;
};

// Whether a built-in provider's model reads images (image_url parts), from
// what the providers publish about their models.
bool model_sees_images(const BuiltinEndpoint& endpoint, std::string_view model);

// In the order of the model picker.
const std::vector<BuiltinEndpoint>& builtin_endpoints();
const BuiltinEndpoint* builtin_endpoint(std::string_view id);
// Exact, case-sensitive.
const BuiltinEndpoint* builtin_endpoint_for_model(std::string_view model_id);

// Trims white space and trailing "/", drops a trailing "/chat/completions";
// anything but an http(s) address with a host is refused in Chinese.
Result<std::string> normalise_base_url(std::string_view raw);

// One endpoint's stored settings. For a built-in one, empty `base_url` and
// `model` mean the defaults and `name` is not stored.
struct EndpointSettings {
    std::string id;
    std::string name;
    std::string base_url;
    std::string model;
    // Whether the model may be offered the calculators as tools; a custom
    // endpoint's service may not understand `tools`, so it is off until the
    // owner turns it on. Built-in endpoints always support them.
    bool supports_tools = false;
    // Whether the model reads images; a custom endpoint's is off until the
    // owner turns it on ("支持图片"). Built-in ones know it from their model.
    bool vision = false;
    // Members this version does not know (a newer one wrote them), written back
    // unchanged.
    Json unknown_members = Json::object();
};

// The contents of endpoints.json, with the document's members this version
// does not know kept for the rewrite.
struct EndpointSettingsFile {
    int version = 1;
    std::vector<EndpointSettings> endpoints;
    Json unknown_members = Json::object();
};
Result<EndpointSettingsFile> parse_endpoint_settings(std::string_view text);
std::string serialise_endpoint_settings(const EndpointSettingsFile& file);

// Where a question goes. An empty key means no request is made.
struct ProviderRoute {
    std::string endpoint_id;
    std::string key;
    std::string base_url;  // normalised
    std::string model_sent;
    Json extra_members = Json::object();  // added to the request body
    bool supports_tools = false;
    bool vision = false;  // image_url parts may be sent

    std::string completions_url() const { return base_url + "/chat/completions"; }
    std::string models_url() const { return base_url + "/models"; }
};

// What the page may see of an endpoint: never the key, only its last four
// characters.
struct EndpointListing {
    std::string id;
    std::string name;
    std::string base_url;
    std::string model;
    bool builtin = false;
    bool supports_tools = false;
    bool vision = false;
    std::string key_source;  // "env", "keyring", "memory" or "none"
    std::optional<std::string> key_hint;
};
Json to_json(const EndpointListing& listing);

struct EndpointChange {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key;  // absent: keep; "": delete
    std::optional<bool> supports_tools;  // absent: keep (a new endpoint: off)
    std::optional<bool> vision;          // custom endpoints only; absent: keep (new: off)
    // Migration from the old custom-model dialog: the key it saved in the
    // secret store under this record id moves to the new endpoint.
    std::optional<std::string> legacy_key_id;
};
Result<EndpointChange> decode_endpoint_change(const Json& object);

// The endpoints of this installation. Every call may wait on the keyring or
// the disk: run it on the blocking pool. Thread-safe.
class EndpointRegistry {
public:
    // Settings live in the data folder `env` names; `env` must outlive the
    // registry.
    EndpointRegistry(std::shared_ptr<SecretStore> secrets, const Environment& env);

    Result<std::vector<EndpointListing>> list();
    // What the owner should be told once about the settings file (a damaged one
    // set aside), or nothing; cleared by the call.
    std::optional<std::string> take_notice();
    Result<EndpointListing> save(const EndpointChange& change);
    Result<void> remove(const std::string& id);

    // The route for a model id of the chat commands; empty when no endpoint
    // serves it.
    Result<std::optional<ProviderRoute>> route_for_model(std::string_view model_id);
    // The route of one endpoint by its id (for the connection test).
    Result<ProviderRoute> route_for_endpoint(std::string_view id);
    // The route the endpoint would have with `change` saved, for testing a
    // key, address or model before it replaces the stored one; nothing is
    // written.
    Result<ProviderRoute> route_for_trial(const EndpointChange& change);

private:
    // What a change does besides the settings: the key to store ("": delete)
    // and an old record whose key moves over.
    struct AppliedChange {
        std::string id;
        std::optional<std::string> key;
        std::optional<std::string> legacy_name;
    };
    // Applies `change` to `endpoints` (in memory) after checking it.
    Result<AppliedChange> apply_locked(std::vector<EndpointSettings>& endpoints, const EndpointChange& change);

    Result<std::filesystem::path> settings_file() const;
    Result<EndpointSettingsFile> load_locked();
    Result<EndpointSettingsFile> set_aside_locked(const std::filesystem::path& file, const std::string& reason);
    Result<void> store_locked(const EndpointSettingsFile& file) const;
    std::optional<std::string> variable(const char* name) const;
    std::optional<std::string> stored_key_locked(const std::string& id);
    Result<ProviderRoute> route_locked(const std::vector<EndpointSettings>& endpoints, std::string_view id);
    EndpointListing listing_locked(const std::vector<EndpointSettings>& endpoints, std::string_view id);

    std::shared_ptr<SecretStore> secrets_;
    const Environment& env_;
    std::mutex mutex_;
    bool tidied_ = false;  // crash leftovers removed, on the first load
    std::optional<std::string> notice_;
};

}  // namespace koripan::ai_engine
