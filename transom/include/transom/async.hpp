#pragma once
// The shell's async runtime: a thread pool created on first use, on which tasks run as
// C++20 coroutines. A fault that escapes a task ends that task only.
#include <atomic>
#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace transom {

// The join handle of a spawned task. Releasing it detaches the task: nobody awaits it then.
class JoinHandle {
 public:
  struct State {
    std::atomic<bool> finished{false};
    std::atomic<bool> failed{false};
  };
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool finished() const { return state_ && state_->finished.load(); }
  bool failed() const { return state_ && state_->failed.load(); }
  void release() { state_.reset(); }

 private:
  std::shared_ptr<State> state_;
};

asio::any_io_executor runtime_executor();
JoinHandle spawn_task(asio::awaitable<void> task);

// Waits `duration` on the runtime's monotonic clock.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace transom
