#include "common/data_dir.hpp"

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
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return make_error("创建目录失败: " + ec.message());
    }
    return dir;
}

Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& contents,
                                   unsigned mode) {
    std::random_device random;
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(random()));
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

}  // namespace koripan
