#pragma once
// A one-shot timer on the main loop (monotonic clock): the callback runs once, on the main
// thread, unless the timer goes first.
#include <chrono>
#include <functional>
#include <memory>

namespace transom::platform {

class LoopTimer {
 public:
  LoopTimer() = default;
  LoopTimer(std::chrono::milliseconds after, std::function<void()> callback);

  // Also safe from inside its own callback.
  void cancel() { source_.reset(); }

 private:
  std::unique_ptr<void, void (*)(void*)> source_{nullptr, nullptr};
};

}  // namespace transom::platform
