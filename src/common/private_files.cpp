#include "common/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace koripan {

namespace {

Error system_error_text(int error_number) { return make_error(std::strerror(error_number)); }

}  // namespace

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return make_error(ec.message());
    }
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return system_error_text(errno);
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return system_error_text(errno);
    return {};
}

Result<void> tighten_private_file(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), kPrivateFileMode) != 0 && errno != ENOENT) return system_error_text(errno);
    return {};
}

Result<void> tighten_private_files_in(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? Result<void>() : make_error(ec.message());
    for (const auto& entry : entries) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & 077) == 0) continue;
        if (auto tightened = tighten_private_file(entry.path()); !tightened) return tightened;
    }
    return {};
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return make_error(std::strerror(errno), ErrorCode::kStorage);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error_number = errno;
        ::close(fd);
        return make_error(std::strerror(error_number), ErrorCode::kStorage);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return make_error("不是普通文件", ErrorCode::kUnsupportedFile);
    }
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return make_error("文件超过 " + std::to_string(max_bytes / (1024 * 1024)) + " MB", ErrorCode::kTooLarge);
    }
    std::string contents;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error_number = errno;
            ::close(fd);
            return make_error(std::strerror(error_number), ErrorCode::kStorage);
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > max_bytes) {
            ::close(fd);
            return make_error("文件超过 " + std::to_string(max_bytes / (1024 * 1024)) + " MB", ErrorCode::kTooLarge);
        }
    }
    ::close(fd);
    return std::optional<std::string>(std::move(contents));
}

Result<void> prepare_private_database(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return system_error_text(errno);
    ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (auto tightened = tighten_private_file(file.string() + suffix); !tightened) return tightened;
    }
    return {};
}

}  // namespace koripan
