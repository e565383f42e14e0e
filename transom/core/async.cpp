/*
 * Runs coroutine tasks on one process-wide asio thread pool. spawn_task starts a task detached on
 * it and returns a JoinHandle sharing a State: finished is set when the task ends, and failed is
 * set first, with the fault logged, if it ended by an exception. sleep_for waits on a timer on the
 * awaiting coroutine's executor.
 */
#include "transom/async.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <thread>

#include "transom/diagnostics.hpp"

namespace transom {
namespace {

// Created on first use and never destroyed: the process ends with _Exit while tasks may run.
asio::thread_pool& pool() {
  // The pool has between 2 and 4 threads: 8 cores gives 4, and an unknown count of 0 gives 2.
  static auto* p = new asio::thread_pool(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
  return *p;
}

}  // namespace

asio::any_io_executor runtime_executor() { return pool().get_executor(); }

JoinHandle spawn_task(asio::awaitable<void> task) {
  auto state = std::make_shared<JoinHandle::State>();
  asio::co_spawn(pool(), std::move(task), [state](std::exception_ptr error) {
    if (error) {
      state->failed = true;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        diagnostics::log(diagnostics::Level::Error, "transom::async", e.what());
      } catch (...) {
        diagnostics::log(diagnostics::Level::Error, "transom::async", "a task ended with an unknown fault");
      }
    }
    state->finished = true;
  });
  return JoinHandle(state);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace transom
