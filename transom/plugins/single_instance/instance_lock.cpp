#include "instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace transom::single_instance {
namespace {

int lock_byte(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open file description locks
  return fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  if (lock_byte(fd, F_WRLCK) == 0) {
    // First: keep the byte taken, but shared, so that a later independent instance can hold it too.
    lock_byte(fd, F_RDLCK);
    return {fd, State::First};
  }
  if (errno == EAGAIN || errno == EACCES) {
    // Another process has it. Hold a shared lock as well where we can (not while the first one
    // still holds it exclusively); it only keeps the name taken while this process runs.
    lock_byte(fd, F_RDLCK);
    return {fd, State::HeldElsewhere};
  }
  close(fd);
  return {};
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    state_ = other.state_;
    other.fd_ = -1;
  }
  return *this;
}

void InstanceLock::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace transom::single_instance
