#pragma once
// The instance lock: an open file description lock on one byte of a file in the user's private
// runtime folder. Each process that has the lock open holds a shared lock on that byte, so the
// name stays taken while any of them runs (the first one takes it exclusively for an instant to
// learn that it came first). The system drops the lock when the process ends, however it ends.
#include <filesystem>

namespace transom::single_instance {

class InstanceLock {
 public:
  enum class State {
    First,          // nobody else had the lock: this process is the running instance
    HeldElsewhere,  // another process has it
    Unavailable,    // the lock file could not be opened or locked
  };

  static InstanceLock acquire(const std::filesystem::path& path);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), state_(other.state_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  State state() const { return state_; }
  // Closes the lock file, which lets go of the lock.
  void release();

 private:
  InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_ = -1;
  State state_ = State::Unavailable;
};

}  // namespace transom::single_instance
