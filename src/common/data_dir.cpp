#include "common/data_dir.hpp"

#include "common/error_text.hpp"

#include "common/private_files.hpp"
#include "common/utf8.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

namespace koripan {

namespace {

std::optional<std::string> home_from_user_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_folder(const Environment& env) {
    if (auto home = env.non_empty("HOME")) return std::filesystem::path(*home);
    if (auto recorded = home_from_user_database()) return std::filesystem::path(*recorded);
    return std::nullopt;
}

Result<std::filesystem::path> application_data_dir(const Environment& env) {
    // XDG base directories: a relative XDG_DATA_HOME is to be ignored.
    if (auto data_home = env.non_empty("XDG_DATA_HOME"); data_home && std::filesystem::path(*data_home).is_absolute()) {
        return std::filesystem::path(*data_home) / kApplicationIdentifier;
    }
    auto home = home_folder(env);
    if (!home) return make_error("获取应用数据目录失败: no home directory found");
    return *home / ".local" / "share" / kApplicationIdentifier;
}

std::filesystem::path data_dir_path(const Environment& env) {
    const auto home = env.variable("HOME");
    if (home && is_valid_utf8(*home)) return std::filesystem::path(*home) / ".koripan";
    return "/tmp/koripan";
}

Result<std::filesystem::path> data_dir(const Environment& env) {
    const std::filesystem::path dir = data_dir_path(env);
    if (auto created = ensure_private_folder(dir); !created) return make_error("创建目录失败: " + created.error());
    return dir;
}

namespace {

std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp"; }

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& contents, unsigned mode) {
    std::random_device random;
    const std::filesystem::path temp = path.parent_path() / (temporary_prefix(path) + std::to_string(random()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return make_error(write_error_text(errno));
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string message = write_error_text(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return make_error(message);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string message = write_error_text(errno);
        ::unlink(temp.c_str());
        return make_error(message);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string message = write_error_text(errno);
        ::unlink(temp.c_str());
        return make_error(message);
    }
    return {};
}

Result<void> remove_temporaries_of(const std::filesystem::path& path) {
    const std::string prefix = temporary_prefix(path);
    std::error_code ec;
    std::filesystem::directory_iterator entries(path.parent_path(), ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? Result<void>() : make_error(ec.message());
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!std::filesystem::remove(entry.path(), ec) && ec) return make_error(ec.message());
    }
    return {};
}

}  // namespace koripan
