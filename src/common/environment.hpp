// The outside world a command sees besides files: environment variables and
// the clock. Code reaches them through this interface (carried in the command
// context), so tests give each case its own values instead of changing the
// process environment.
//
// Thread-safety: implementations are read-only after construction and may be
// used from any thread at once.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace koripan {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; nullopt when it is not set (set but empty gives "").
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    virtual std::chrono::system_clock::time_point now() const = 0;

    // The value when set and not empty.
    std::optional<std::string> non_empty(std::string_view name) const;
};

// The process's own environment and the system clock.
const Environment& process_environment();

// A fixed set of variables and, unless set, the system clock: for tests and
// for tools that run the code with chosen values.
class FixedEnvironment final : public Environment {
public:
    FixedEnvironment() = default;
    explicit FixedEnvironment(std::map<std::string, std::string, std::less<>> variables)
        : variables_(std::move(variables)) {}

    void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }
    void unset(std::string_view name);
    void set_now(std::chrono::system_clock::time_point now) { now_ = now; }
    const std::map<std::string, std::string, std::less<>>& variables() const { return variables_; }

    std::optional<std::string> variable(std::string_view name) const override;
    std::chrono::system_clock::time_point now() const override;

private:
    std::map<std::string, std::string, std::less<>> variables_;
    std::optional<std::chrono::system_clock::time_point> now_;
};

}  // namespace koripan
