#include "support/temp_home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace koripan::testing {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "koripan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    home_ = root_ / "home";
    data_home_ = root_ / "data";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(data_home_);
    env_.set("HOME", home_.string());
    env_.set("XDG_DATA_HOME", data_home_.string());
    // The chat's paced steps; the test of the pauses turns them back on.
    env_.set("KORIPAN_STEP_PAUSES", "off");
}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> TempHome::child_environment() const {
    std::vector<std::string> lines;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        if (!env_.variable(name)) lines.push_back(line);
    }
    for (const auto& [name, value] : env_.variables()) lines.push_back(name + "=" + value);
    return lines;
}

}  // namespace koripan::testing
