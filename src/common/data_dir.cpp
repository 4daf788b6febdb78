#include "common/data_dir.hpp"

#include "common/private_files.hpp"
#include "common/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace koripan {

Result<std::filesystem::path> data_dir() {
    std::filesystem::path dir;
    const char* home = std::getenv("HOME");
    if (home != nullptr && is_valid_utf8(home)) {
        dir = std::filesystem::path(home) / ".koripan";
    } else {
        dir = "/tmp/koripan";
    }
    if (auto created = ensure_private_folder(dir); !created) return make_error("创建目录失败: " + created.error());
    return dir;
}

namespace {

std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp"; }

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& contents,
                                   unsigned mode) {
    std::random_device random;
    const std::filesystem::path temp =
        path.parent_path() / (temporary_prefix(path) + std::to_string(random()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return make_error(std::strerror(errno));
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string message = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return make_error(message);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string message = std::strerror(errno);
        ::unlink(temp.c_str());
        return make_error(message);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string message = std::strerror(errno);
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
