// The back end's own data folder (users.json, session.json).
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace koripan {

// `$HOME/.koripan` when HOME is set and valid UTF-8 (an empty HOME gives the
// relative `.koripan`), else "/tmp/koripan". Resolved and created (0700, an
// existing folder tightened to 0700) on every call; a creation failure is
// "创建目录失败: {error}".
Result<std::filesystem::path> data_dir();

// Writes `contents` to `path` through a temporary file in the same folder and a
// rename, so a reader never sees a half-written file. `mode` applies to the new
// file. The error text is the operating system's message.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& contents,
                                   unsigned mode = 0644);

// Removes the temporary files `write_file_atomically` leaves beside `path`
// when the process dies before its rename. The caller makes sure no writer of
// `path` is running.
Result<void> remove_temporaries_of(const std::filesystem::path& path);

}  // namespace koripan
