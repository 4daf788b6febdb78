// The models a provider offers (`GET {base}/models`, with the endpoint's
// key): fetched once per endpoint, address and key for the run of the
// program, for the model picker of the settings page. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai_engine/endpoints.hpp"
#include "common/asio.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"

namespace koripan::ai_engine {

// The ids of an OpenAI-style list ({"object": "list", "data": [{"id": ...}]}),
// sorted, each once. kProviderBadAnswer for any other body.
Result<std::vector<std::string>> parse_model_list(std::string_view body);

class ModelLists {
public:
    // Errors are Chinese, say what to check (key, address, network) and never
    // hold the key; none is kept, so the next call asks again.
    asio::awaitable<Result<std::vector<std::string>>> fetch(http::Client& client, const ProviderRoute& route);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> cached_;
};

}  // namespace koripan::ai_engine
