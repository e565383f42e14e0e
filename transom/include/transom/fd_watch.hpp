#pragma once
// A watch on a descriptor from the main loop: the callback runs each time the descriptor is
// ready, until it returns false or the watch goes. Main thread only.
#include <functional>

namespace transom::platform {

enum class FdReady { Readable, Writable };

class FdWatch {
 public:
  // True: keep watching. False: the watch ends (its owner may also destroy it from inside).
  using Callback = std::function<bool()>;

  FdWatch() = default;
  FdWatch(int fd, FdReady ready, Callback callback);
  FdWatch(FdWatch&& other) noexcept;
  FdWatch& operator=(FdWatch&& other) noexcept;
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch() { reset(); }

  // Ends the watch; also safe from inside its own callback.
  void reset();
  explicit operator bool() const { return source_ != nullptr; }

 private:
  void* source_ = nullptr;  // the main loop's source, referenced by us
};

}  // namespace transom::platform
