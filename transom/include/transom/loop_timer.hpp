#pragma once
// A one-shot timer on the main loop (monotonic clock): the callback runs once, on the main
// thread, unless the timer goes first.
#include <chrono>
#include <functional>

namespace transom::platform {

class LoopTimer {
 public:
  LoopTimer() = default;
  LoopTimer(std::chrono::milliseconds after, std::function<void()> callback);
  LoopTimer(LoopTimer&& other) noexcept;
  LoopTimer& operator=(LoopTimer&& other) noexcept;
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;
  ~LoopTimer() { cancel(); }

  // Also safe from inside its own callback.
  void cancel();
  // Armed and not yet run.
  bool pending() const;

 private:
  void* source_ = nullptr;
};

}  // namespace transom::platform
