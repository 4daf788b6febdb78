#include "common/read_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace koripan {

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::optional<std::string>();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (!in && !in.eof()) return make_error("无法打开 " + path.string(), ErrorCode::kStorage);
    return std::optional<std::string>(contents.str());
}

}  // namespace koripan
