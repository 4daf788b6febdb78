// Test fixture helper: fresh temporary HOME and XDG_DATA_HOME folders for the
// lifetime of the object, named in an Environment of their own. The process
// environment is never changed; programs a test starts get `child_environment()`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/environment.hpp"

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

    // HOME and XDG_DATA_HOME pointing at the folders above; tests add or unset
    // other variables on it.
    FixedEnvironment& env() { return env_; }

    // The process environment with HOME and XDG_DATA_HOME replaced and every
    // variable of env() applied, as "NAME=value" lines for a child process.
    std::vector<std::string> child_environment() const;

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path data_home_;
    FixedEnvironment env_;
};

}  // namespace koripan::testing
