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
