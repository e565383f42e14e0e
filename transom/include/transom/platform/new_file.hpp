#pragma once
// New files and folders that are this user's alone from the moment they exist, for what this
// program hands to another to run (an installer): nothing is ever opened over a name that is
// there already, and nothing follows a link planted in its place.
//
// A new file written in one pass is for large files that this program does not read back: the
// bytes go in pieces, and the caller hears of each piece once it is in the file, so that it can
// give the memory behind it back to the system while the rest is written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>

namespace transom::platform {

struct NewFileError {
  int error = 0;         // the errno of the failure
  bool created = false;  // whether the file was made (and is the caller's to delete)
};

// Creates `path` new (EEXIST when the name exists, and nothing is touched), readable, writable
// and runnable by its owner alone whatever the umask, writes `bytes` and closes it. `written`,
// when given, is told after each piece how many bytes from the start are in the file.
std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                 const std::function<void(std::size_t)>& written = {});

// Creates the folder `path` new, its owner's alone (read, write, search) from its creation,
// whatever the umask: no other user can put anything into it. EEXIST when the name exists.
// Returns the errno of a failure.
std::expected<void, int> make_private_folder(const std::filesystem::path& path);

// A file created new, its owner's alone, and written piece by piece. Closed (and kept) by
// close(); released without it, it is closed and the caller deletes it if wanted.
class NewFile {
 public:
  // EEXIST when the name exists, also as a link (which is never followed).
  static std::expected<NewFile, NewFileError> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  std::expected<void, int> write(std::span<const std::uint8_t> bytes);
  std::expected<void, int> close();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace transom::platform
