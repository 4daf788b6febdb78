// Test fixture helper: points HOME and XDG_DATA_HOME at fresh temporary
// folders for the lifetime of the object and restores them afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace koripan::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& data_home() const { return data_home_; }

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path data_home_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_data_home_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace koripan::testing
