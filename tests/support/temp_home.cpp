#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace koripan::testing {

namespace {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

TempHome::TempHome() : saved_home_(get_env("HOME")), saved_data_home_(get_env("XDG_DATA_HOME")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "koripan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    home_ = root_ / "home";
    data_home_ = root_ / "data";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(data_home_);
    set_env("HOME", home_.string());
    set_env("XDG_DATA_HOME", data_home_.string());
}

TempHome::~TempHome() {
    set_env("HOME", saved_home_);
    set_env("XDG_DATA_HOME", saved_data_home_);
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(root_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(get_env(name_.c_str())) {
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, saved_); }

}  // namespace koripan::testing
