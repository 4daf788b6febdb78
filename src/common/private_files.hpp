// Owner-only folders and files: the data folders and the databases in them
// hold the owner's accounts, questions and answers. Folders are 0700, files
// 0600; existing ones made by older versions are tightened when opened.
// Plain functions over paths, any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace koripan {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `folder` (missing parents with the usual mode, the folder itself
// 0700) or sets an existing one to 0700. The error text is the system's message.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

// Sets `file` to 0600 when it exists; a missing file is no error.
Result<void> tighten_private_file(const std::filesystem::path& file);

// Sets every regular file directly inside `folder` that others may read or
// write (older versions wrote 0644) to 0600. Links and folders are left alone;
// a missing folder is no error.
Result<void> tighten_private_files_in(const std::filesystem::path& folder);

// The contents of `file`, or nullopt when it does not exist. Only a regular
// file of at most `max_bytes` is read: anything else (a FIFO, a device) is
// refused at once with kUnsupportedFile, never waited on, and a larger file
// with kTooLarge, before it is read. Other failures are kStorage with the
// system's message.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes);

// Before a SQLite database is opened: creates the file empty with 0600 when it
// is missing (SQLite would create it 0644, and gives its -wal/-shm files the
// database's mode), and sets the file and any -wal, -shm or -journal beside it
// to 0600.
Result<void> prepare_private_database(const std::filesystem::path& file);

}  // namespace koripan
