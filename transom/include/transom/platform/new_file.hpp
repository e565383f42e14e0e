#pragma once
// A new file written in one pass, for large files that this program hands to another and does
// not read back (an installer): where the file system allows it the bytes go to the disk without
// being copied into the page cache first, which for tens of MB is several times faster.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace transom::platform {

struct NewFileError {
  int error = 0;         // the errno of the failure
  bool created = false;  // whether the file was made (and is the caller's to delete)
};

// Creates `path` new (EEXIST when the name exists, and nothing is touched), readable, writable
// and runnable by its owner alone whatever the umask, writes `bytes` and closes it.
std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace transom::platform
