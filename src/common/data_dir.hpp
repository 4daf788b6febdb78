// Where the program keeps its files: the home folder, the back end's own data
// folder (users.json, session.json, endpoints.json) and the application data
// folder (learning.db, history.db). Every folder is found from the variables
// of an Environment, never from the process environment directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/environment.hpp"
#include "common/result.hpp"

namespace koripan {

inline constexpr const char* kApplicationIdentifier = "com.koripan.app";

// The user's home folder: HOME when it is set and not empty, else
// the home directory the user database records for this user.
std::optional<std::filesystem::path> home_folder(const Environment& env);

// `$HOME/.koripan` when HOME is set and valid UTF-8 (an empty HOME gives the
// relative `.koripan`), else "/tmp/koripan".
std::filesystem::path data_dir_path(const Environment& env);

// data_dir_path(), created (0700, an existing folder tightened to 0700) on
// every call; a creation failure is "创建目录失败: {error}".
Result<std::filesystem::path> data_dir(const Environment& env);

// `$XDG_DATA_HOME/com.koripan.app` (an absolute XDG_DATA_HOME only), else
// `{home folder}/.local/share/com.koripan.app`. Not created here; without a
// home folder: "获取应用数据目录失败: no home directory found".
Result<std::filesystem::path> application_data_dir(const Environment& env);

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
