// The file lock: an open file description lock (F_OFD_SETLK) on the file's first byte. It
// belongs to the open file, not to the process's other descriptors, and the system drops it
// when the last descriptor of that open file closes, at the latest when the process ends.
#include "transom/platform/file_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace transom::platform {

FileLock FileLock::try_lock(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open file description locks
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return {fd, State::Held};
  const int e = errno;
  ::close(fd);
  return {-1, e == EAGAIN || e == EACCES ? State::HeldElsewhere : State::Unavailable};
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(std::exchange(other.state_, State::Unavailable)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::Unavailable);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (state_ == State::Held) state_ = State::Unavailable;
}

}  // namespace transom::platform
