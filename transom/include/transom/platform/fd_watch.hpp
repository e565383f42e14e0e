#pragma once
// A watch on a descriptor from the main loop: the callback runs each time the descriptor is
// ready, until it returns false or the watch goes. Main thread only.
#include <functional>
#include <memory>

namespace transom::platform {

enum class FdReady { Readable, Writable };

class FdWatch {
 public:
  // True: keep watching. False: the watch ends (its owner may also destroy it from inside).
  using Callback = std::function<bool()>;

  FdWatch() = default;
  FdWatch(int fd, FdReady ready, Callback callback);

  // Ends the watch; also safe from inside its own callback.
  void reset() { source_.reset(); }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  std::unique_ptr<void, void (*)(void*)> source_{nullptr, nullptr};  // the main loop's source
};

}  // namespace transom::platform
