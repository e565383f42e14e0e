// New files and folders on Linux: O_EXCL creation, then the bytes through the page cache in
// pieces, each handed back to the caller once it is in the file.
#include "transom/platform/new_file.hpp"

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

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                 const std::function<void(std::size_t)>& written) {
  auto file = NewFile::create(path);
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
