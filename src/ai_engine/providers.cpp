#include "ai_engine/providers.hpp"

#include <array>
#include <vector>

namespace koripan::ai_engine {

namespace {

struct Provider {
    std::vector<std::string_view> model_ids;
    const char* key_variable;
    const char* base_url_variable;
    std::string_view default_base_url;
    std::string_view model_sent;
};

const std::array<Provider, 3> kProviders{{
    {{"deepseek-v3", "deepseek", "deepseek-chat"}, "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL",
     "https://api.deepseek.com", "deepseek-chat"},
    {{"qwen3-max", "qwen-max", "qwen"}, "DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL",
     "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-max"},
    {{"silicon-qwen3", "silicon"}, "SILICONFLOW_API_KEY", "SILICONFLOW_BASE_URL", "https://api.siliconflow.cn/v1",
     "Qwen/Qwen3-32B"},
}};

}  // namespace

ProviderRoute resolve_provider(const Environment& env, std::string_view model_id) {
    for (const Provider& provider : kProviders) {
        for (std::string_view id : provider.model_ids) {
            if (id != model_id) continue;
            std::string base_url = env.variable(provider.base_url_variable).value_or("");
            if (base_url.empty()) base_url = provider.default_base_url;
            while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
            return ProviderRoute{env.variable(provider.key_variable).value_or(""), std::move(base_url),
                                 std::string(provider.model_sent)};
        }
    }
    return ProviderRoute{};
}

}  // namespace koripan::ai_engine
