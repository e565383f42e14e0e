// Private folders and new files on Linux. A folder is reached once by its path, without following
// a link and without needing any access to it (O_PATH), and checked with fstat (a folder, this
// user's, nobody else's to reach); its owner's bits are given back through that descriptor where
// a strict umask took them, and only then is it opened for reading, from that descriptor, checked
// to be the same folder and to be empty. Everything in it after goes by openat, mkdirat, fstatat
// and unlinkat on its descriptor; files are made with O_EXCL, their bytes written through the
// page cache in pieces, each handed back to the caller once it is in the file.
#include "transom/platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "private_folder_access.hpp"

namespace transom::platform {
namespace {

// A huge page's worth: a buffer of huge pages that gives back each piece once it is in the file
// frees one whole huge page at a time, which the file's next piece then takes over (memory given
// back a moment ago is far cheaper to fill than fresh memory on some machines).
constexpr std::size_t kPiece = std::size_t{2} << 20;

// O_EXCL alone already refuses a name that is a link; O_NOFOLLOW says so.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// A folder found, for no access to it yet; then opened for reading from there.
constexpr int kFindFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool write_all(int fd, const std::uint8_t* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min(size, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool is_single_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The umask can only take bits away from what mkdir and open were asked for; this makes sure of
// the owner's.
int own_bits(int fd) { return ::fchmod(fd, S_IRWXU) == 0 ? 0 : errno; }

// The owner's bits for a folder found with O_PATH, which fchmod does not take: through the
// descriptor's own entry in /proc, which leads to the folder found, whatever is at its name by now.
int own_bits_found(int found) {
  char entry[32];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", found);
  return ::fchmodat(AT_FDCWD, entry, S_IRWXU, 0) == 0 ? 0 : errno;
}

int fail_closing(int fd, int error) {
  ::close(fd);
  return error;
}

// The folder `found` (kFindFolderFlags), opened for reading once it is known to be a folder of
// this user's that nobody else may reach, as a folder made by make_private_folder or mkdirat
// with S_IRWXU is under any umask. A strict umask leaves its owner without read or search: those
// are given back first, so that it can be opened at all. `found` is closed in every case; the
// result is the descriptor opened for reading, or the errno.
std::expected<int, int> open_found_folder(int found) {
  struct stat st {};
  if (::fstat(found, &st) != 0) return std::unexpected(fail_closing(found, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fail_closing(found, ENOTDIR));
  // A set-group-ID bit inherited from the temporary folder gives nobody access.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return std::unexpected(fail_closing(found, EPERM));
  if ((st.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR)) {
    if (int error = own_bits_found(found); error != 0) return std::unexpected(fail_closing(found, error));
  }
  const int fd = ::openat(found, ".", kReadFolderFlags);
  if (fd < 0) return std::unexpected(fail_closing(found, errno));
  // "." of the folder found is that folder; checked all the same, since everything after trusts it.
  struct stat opened {};
  int error = ::fstat(fd, &opened) != 0 ? errno : 0;
  if (error == 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) error = EPERM;
  if (error != 0) {
    ::close(fd);
    return std::unexpected(fail_closing(found, error));
  }
  ::close(found);
  return fd;
}

}  // namespace

std::expected<void, int> make_private_folder(const std::filesystem::path& path) {
  // The mode is given to mkdir itself: a folder made first and narrowed after is open to anyone
  // for the moment in between.
  if (::mkdir(path.c_str(), S_IRWXU) != 0) return std::unexpected(errno);
  return {};
}

PrivateFolder::Open::~Open() { ::close(fd); }

std::expected<PrivateFolder, int> PrivateFolder::open_new(const std::filesystem::path& path) {
  const int found = ::open(path.c_str(), kFindFolderFlags);
  if (found < 0) return std::unexpected(errno);
  auto fd = open_found_folder(found);
  if (!fd) return std::unexpected(fd.error());
  PrivateFolder folder(*fd, path);
  // A folder of this user's moved into the new one's place (an older update folder) would bring
  // files of its own.
  auto names = folder.list();
  if (!names) return std::unexpected(names.error());
  if (!names->empty()) return std::unexpected(ENOTEMPTY);
  if (int error = own_bits(*fd); error != 0) return std::unexpected(error);
  return folder;
}

std::expected<PrivateFolder, int> PrivateFolder::subfolder(const std::filesystem::path& relative) const {
  PrivateFolder current = *this;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (!is_single_name(name)) return std::unexpected(EINVAL);
    const int at = current.open_->fd;
    int found = ::openat(at, name.c_str(), kFindFolderFlags);
    bool made = false;
    if (found < 0 && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::unexpected(errno);
      made = true;
      found = ::openat(at, name.c_str(), kFindFolderFlags);
    }
    if (found < 0) return std::unexpected(errno);
    auto fd = open_found_folder(found);
    if (!fd) return std::unexpected(fd.error());
    PrivateFolder next(*fd, current.path_ / name);
    if (made) {
      if (int error = own_bits(*fd); error != 0) return std::unexpected(error);
    }
    current = std::move(next);
  }
  return current;
}

std::expected<std::vector<std::string>, int> PrivateFolder::list() const {
  // A descriptor of its own, with its own reading position, for fdopendir to take over.
  const int own = ::openat(open_->fd, ".", kReadFolderFlags);
  if (own < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    ::close(own);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  return names;
}

std::expected<bool, int> PrivateFolder::holds_file(const std::string& name) const {
  if (!is_single_name(name)) return std::unexpected(EINVAL);
  struct stat st {};
  if (::fstatat(open_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return S_ISREG(st.st_mode);
}

std::expected<void, int> PrivateFolder::remove_file(const std::string& name) const {
  if (!is_single_name(name)) return std::unexpected(EINVAL);
  if (::unlinkat(open_->fd, name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<NewFile, NewFileError> NewFile::create(const PrivateFolder& folder, const std::string& name) {
  if (!is_single_name(name)) return std::unexpected(NewFileError{EINVAL, false});
  const int fd = ::openat(PrivateFolderAccess::descriptor(folder), name.c_str(), kNewFileFlags, S_IRWXU);
  if (fd < 0) return std::unexpected(NewFileError{errno, false});
  if (int error = own_bits(fd); error != 0) {
    ::close(fd);
    return std::unexpected(NewFileError{error, true});
  }
  return NewFile(fd);
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> NewFile::write(std::span<const std::uint8_t> bytes) {
  int error = 0;
  if (!write_all(fd_, bytes.data(), bytes.size(), error)) return std::unexpected(error);
  return {};
}

std::expected<void, int> NewFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, NewFileError> write_new_file(const PrivateFolder& folder, const std::string& name,
                                                 std::span<const std::uint8_t> bytes,
                                                 const std::function<void(std::size_t)>& written) {
  auto file = NewFile::create(folder, name);
  if (!file) return std::unexpected(file.error());
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(kPiece, bytes.size() - done);
    if (auto w = file->write(bytes.subspan(done, n)); !w) return std::unexpected(NewFileError{w.error(), true});
    done += n;
    if (written) written(done);
  }
  if (auto closed = file->close(); !closed) return std::unexpected(NewFileError{closed.error(), true});
  return {};
}

}  // namespace transom::platform
