#pragma once
// A small file read and written whole. The read never blocks and takes only a regular file; the
// write replaces the file at once (a new file beside it, renamed over it), so a crash or a full
// disk leaves the old file or the new one, never a torn mix.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace transom::platform {

// The whole content of `path`, or an error when it is missing, unreadable or not a regular file
// (a FIFO, a device or a folder is refused without waiting on it).
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// Writes `content` to "<path>.new-<pid>" and renames it over `path`, keeping the old file's
// permission bits. Before that it removes every "<path>.new-<pid>" whose process is gone: a save
// that was killed part-way leaves one behind.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace transom::platform
