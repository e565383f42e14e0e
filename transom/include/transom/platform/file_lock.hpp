#pragma once
// An exclusive lock on a file that only one process can hold at a time. The system drops it when
// the holder ends, however it ends, so a crashed holder never leaves it taken.
#include <filesystem>

namespace transom::platform {

class FileLock {
 public:
  enum class State {
    Held,           // this process holds it
    HeldElsewhere,  // another process holds it
    Unavailable,    // the file could not be opened or locked
  };

  // Tries once, without waiting. The file is made (0600) when missing; a link is refused.
  static FileLock try_lock(const std::filesystem::path& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  State state() const { return state_; }
  // Lets go of the lock (a no-op when it is not held).
  void release();

 private:
  FileLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_ = -1;
  State state_ = State::Unavailable;
};

}  // namespace transom::platform
