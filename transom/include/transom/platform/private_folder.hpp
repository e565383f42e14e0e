#pragma once
// Folders that are this user's alone from the moment they exist, held open, and the new files
// made in them, for what this program hands to another to run (an installer): nothing is ever
// opened over a name that is there already, and nothing follows a link planted in its place.
//
// A folder is made by its path once and then held open: everything in it (its files, its
// subfolders, its listing, and the start of a program in it) goes through what is held open. The
// folder that holds it (the system temporary folder) may be writable by anyone, without the
// sticky bit: another user can rename a folder made there and put a link or a folder of their own
// in its place at any moment, and a second use of the path would then reach theirs.
//
// A new file written in one pass is for large files that this program does not read back: the
// bytes go in pieces, and the caller hears of each piece once it is in the file, so that it can
// give the memory behind it back to the system while the rest is written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace transom::platform {

struct NewFileError {
  int error = 0;         // the errno of the failure
  bool created = false;  // whether the file was made (and is the caller's to delete)
};

// Creates the folder `path` new, with only its owner's bits asked for: no other user can put
// anything into it. EEXIST when the name exists. Returns the errno of a failure. The folder is
// known to be the one made only once it is opened with PrivateFolder::open_new.
std::expected<void, int> make_private_folder(const std::filesystem::path& path);

// A folder of this user's, reachable by nobody else, held open. Copies share what is held open,
// which closes with the last of them. Names given to it are single names in the folder (no "/").
class PrivateFolder {
 public:
  // The folder just made at `path` (make_private_folder): reached without following a link, and
  // only if it is a folder owned by this user, with no access for anyone else and nothing in it,
  // as the one just made is. It needs no access of its owner to be found so: a strict umask
  // (0477, 0777) leaves the owner without the bits that mkdir asked for, and they are given back
  // before anything is read from it or put into it. ENOTDIR for anything but a folder (a link to
  // one included), EPERM for another's folder or one that others may reach, ENOTEMPTY for one
  // with entries (an older folder moved into the place of the new one).
  static std::expected<PrivateFolder, int> open_new(const std::filesystem::path& path);

  // The path the folder was made at: for texts and command lines, never to reach it again.
  const std::filesystem::path& path() const { return path_; }

  // The folder `relative` below this one, each missing part made as this one is (its owner's
  // alone, whatever the umask); no part is reached through a link.
  std::expected<PrivateFolder, int> subfolder(const std::filesystem::path& relative) const;
  // The names in the folder, in the order the system lists them, without "." and "..".
  std::expected<std::vector<std::string>, int> list() const;
  // Whether `name` is a plain file (a link is not followed, and is none).
  std::expected<bool, int> holds_file(const std::string& name) const;
  std::expected<void, int> remove_file(const std::string& name) const;

 private:
  // The platform's own code reaches what is held open through it (private_folder_access.hpp).
  friend class PrivateFolderAccess;
  struct Open {
    explicit Open(int descriptor) : fd(descriptor) {}
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    ~Open();
    int fd;
  };
  PrivateFolder(int fd, std::filesystem::path path) : open_(std::make_shared<const Open>(fd)), path_(std::move(path)) {}
  std::shared_ptr<const Open> open_;
  std::filesystem::path path_;
};

// A file created new in a private folder, its owner's alone, and written piece by piece. Closed
// (and kept) by close(); released without it, it is closed and the caller deletes it if wanted.
class NewFile {
 public:
  // EEXIST when the name exists, also as a link (which is never followed).
  static std::expected<NewFile, NewFileError> create(const PrivateFolder& folder, const std::string& name);
  NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  std::expected<void, int> write(std::span<const std::uint8_t> bytes);
  std::expected<void, int> close();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `name` in `folder` new (EEXIST when the name exists, and nothing is touched), readable,
// writable and runnable by its owner alone whatever the umask, writes `bytes` and closes it.
// `written`, when given, is told after each piece how many bytes from the start are in the file.
std::expected<void, NewFileError> write_new_file(const PrivateFolder& folder, const std::string& name,
                                                 std::span<const std::uint8_t> bytes,
                                                 const std::function<void(std::size_t)>& written = {});

}  // namespace transom::platform
