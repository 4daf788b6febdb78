#include "common/environment.hpp"

#include <cstdlib>

namespace koripan {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> variable(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::optional<std::string> Environment::non_empty(std::string_view name) const {
    auto value = variable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

void FixedEnvironment::unset(std::string_view name) {
    if (auto found = variables_.find(name); found != variables_.end()) variables_.erase(found);
}

std::optional<std::string> FixedEnvironment::variable(std::string_view name) const {
    if (auto found = variables_.find(name); found != variables_.end()) return found->second;
    return std::nullopt;
}

std::chrono::system_clock::time_point FixedEnvironment::now() const {
    return now_ ? *now_ : std::chrono::system_clock::now();
}

}  // namespace koripan
