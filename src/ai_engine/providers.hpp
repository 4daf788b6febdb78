// Which chat-completion provider serves a model id, where it is reached and
// with which key. Keys and base addresses come from the environment:
// DEEPSEEK_API_KEY / DASHSCOPE_API_KEY / SILICONFLOW_API_KEY, and
// DEEPSEEK_BASE_URL / DASHSCOPE_BASE_URL / SILICONFLOW_BASE_URL to override
// the published addresses.
#pragma once

#include <string>
#include <string_view>

#include "common/environment.hpp"

namespace koripan::ai_engine {

struct ProviderRoute {
    std::string key;         // empty: no provider, or no key configured for it
    std::string base_url;    // without a trailing slash
    std::string model_sent;  // the provider's own model name

    // The address a chat-completion request is posted to.
    std::string completions_url() const { return base_url + "/chat/completions"; }
};

// Exact, case-sensitive lookup; an id no provider serves (custom models, "")
// gives a route with an empty key, so the caller answers offline.
ProviderRoute resolve_provider(const Environment& env, std::string_view model_id);

}  // namespace koripan::ai_engine
