// Reading a whole file of the data folder (a settings file), telling a file
// that is not there from one that cannot be read. Plain function; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace koripan {

// The file's bytes; nullopt when there is no such file; an error
// ("无法打开 {path}", kind storage) when it is there but cannot be read.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace koripan
