// New files and folders on Linux: the folder opened once (O_NOFOLLOW, owner, mode and emptiness
// checked with fstat and a listing), then everything in it by openat, mkdirat, fstatat and
// unlinkat on its descriptor; files made with O_EXCL, their bytes through the page cache in
// pieces, each handed back to the caller once it is in the file.
#include "transom/platform/new_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace transom::platform {
namespace {

// A huge page's worth: a buffer of huge pages that gives back each piece once it is in the file
// frees one whole huge page at a time, which the file's next piece then takes over (memory given
// back a moment ago is far cheaper to fill than fresh memory on some machines).
constexpr std::size_t kPiece = std::size_t{2} << 20;

// O_EXCL alone already refuses a name that is a link; O_NOFOLLOW says so.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

}  // namespace

std::expected<void, int> make_private_folder(const std::filesystem::path& path) {
  // The mode is given to mkdir itself: a folder made first and narrowed after is open to anyone
  // for the moment in between.
  if (::mkdir(path.c_str(), S_IRWXU) != 0) return std::unexpected(errno);
  return {};
}

PrivateFolder::Open::~Open() { ::close(fd); }

std::expected<PrivateFolder, int> PrivateFolder::open_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(errno);
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  // What mkdir made under any umask: this user's, with nothing for the group or others (a
  // set-group-ID bit inherited from the temporary folder gives nobody access).
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::unexpected(EPERM);
  // A folder of this user's moved into the new one's place (an older update folder) would bring
  // files of its own.
  auto names = folder.list();
  if (!names) return std::unexpected(names.error());
  if (!names->empty()) return std::unexpected(ENOTEMPTY);
  if (int error = own_bits(fd); error != 0) return std::unexpected(error);
  return folder;
}

std::expected<PrivateFolder, int> PrivateFolder::subfolder(const std::filesystem::path& relative) const {
  PrivateFolder current = *this;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (!is_single_name(name)) return std::unexpected(EINVAL);
    int fd = ::openat(current.descriptor(), name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.descriptor(), name.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(current.descriptor(), name.c_str(), kFolderFlags);
      if (fd >= 0) {
        if (int error = own_bits(fd); error != 0) {
          ::close(fd);
          return std::unexpected(error);
        }
      }
    }
    if (fd < 0) return std::unexpected(errno);
    current = PrivateFolder(fd, current.path_ / name);
  }
  return current;
}

std::expected<std::vector<std::string>, int> PrivateFolder::list() const {
  // fdopendir takes the descriptor over: it gets a copy of its own. The copy shares the reading
  // position with the folder's, hence the rewind.
  const int copy = ::fcntl(descriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(error);
  }
  ::rewinddir(dir);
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
  if (::fstatat(descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return S_ISREG(st.st_mode);
}

std::expected<void, int> PrivateFolder::remove_file(const std::string& name) const {
  if (!is_single_name(name)) return std::unexpected(EINVAL);
  if (::unlinkat(descriptor(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<NewFile, NewFileError> NewFile::create(const PrivateFolder& folder, const std::string& name) {
  if (!is_single_name(name)) return std::unexpected(NewFileError{EINVAL, false});
  const int fd = ::openat(folder.descriptor(), name.c_str(), kNewFileFlags, S_IRWXU);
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
