// New files and folders on Linux: O_EXCL creation, then the aligned bulk of the bytes with O_DIRECT where
// the file system takes it, and the rest (or all, where it does not) through the page cache.
#include "transom/platform/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace transom::platform {
namespace {

// Direct writes want the address, the length and the offset aligned to the device's blocks;
// a page is aligned enough for every common one.
constexpr std::size_t kDirectAlignment = 4096;
constexpr std::size_t kPiece = std::size_t{4} << 20;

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

}  // namespace

// O_EXCL alone already refuses a name that is a link; O_NOFOLLOW says so.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::expected<void, int> make_private_folder(const std::filesystem::path& path) {
  // The mode is given to mkdir itself: a folder made first and narrowed after is open to anyone
  // for the moment in between.
  if (::mkdir(path.c_str(), S_IRWXU) != 0) return std::unexpected(errno);
  // The umask can only take bits away; this only makes sure of the ones asked for.
  if (::chmod(path.c_str(), S_IRWXU) != 0) return std::unexpected(errno);
  return {};
}

std::expected<NewFile, NewFileError> NewFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kNewFileFlags, S_IRWXU);
  if (fd < 0) return std::unexpected(NewFileError{errno, false});
  if (::fchmod(fd, S_IRWXU) != 0) {
    const int error = errno;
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

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), kNewFileFlags, S_IRWXU);
  if (fd < 0) return std::unexpected(NewFileError{errno, false});
  auto fail = [fd](int error) {
    ::close(fd);
    return std::unexpected(NewFileError{error, true});
  };
  if (::fchmod(fd, S_IRWXU) != 0) return fail(errno);

  std::size_t done = 0;
  const bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectAlignment == 0;
  const std::size_t bulk = aligned ? bytes.size() / kDirectAlignment * kDirectAlignment : 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (bulk > 0 && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
    // A file system without direct writes refuses the first one (EINVAL): the page cache then
    // takes all of it.
    while (done < bulk) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min(bulk - done, kPiece));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) break;
      if (n < 0) return fail(errno);
      done += static_cast<std::size_t>(n);
      if (done % kDirectAlignment != 0) break;  // a short write: the rest goes through the cache
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) return fail(errno);
  }
  int error = 0;
  if (!write_all(fd, bytes.data() + done, bytes.size() - done, error)) return fail(error);
  if (::close(fd) != 0) return std::unexpected(NewFileError{errno, true});
  return {};
}

}  // namespace transom::platform
