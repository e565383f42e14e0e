// The update task's schedule under a virtual monotonic clock: when each check starts, and that a
// fault ends the task for good.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <vector>

#include "update_task.hpp"

namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("test ends the task") {}
};

// A clock that only the task moves: a pause advances it by its duration, a check by its length.
struct VirtualClock {
  Duration now{0};
  std::vector<Duration> check_starts;
  std::vector<Duration> pauses;  // the durations asked for, in order

  // Runs the schedule with checks of the given lengths; check number `fault_at` throws instead.
  std::exception_ptr run(std::vector<Duration> check_lengths, std::size_t fault_at) {
    asio::io_context io;
    std::exception_ptr ended;
    bool done = false;
    std::size_t cycle = 0;
    auto check = [this, check_lengths, fault_at, &cycle]() -> asio::awaitable<void> {
      check_starts.push_back(now);
      std::size_t i = cycle++;
      if (i == fault_at) throw Stop();
      now += check_lengths.at(i);
      co_return;
    };
    auto pause = [this](Duration d) -> asio::awaitable<void> {
      pauses.push_back(d);
      now += d;  // the deadline is now + d, taken when the pause is made
      co_return;
    };
    asio::co_spawn(io, brimvale::run_update_schedule(check, pause), [&](std::exception_ptr e) {
      ended = e;
      done = true;
    });
    io.run();
    EXPECT_TRUE(done);
    return ended;
  }
};

TEST(UpdateSchedule, FirstCheckAfterFourSecondsThenSixHoursAfterEachEnd) {
  VirtualClock clock;
  // An offer found at once, a check of 90 s, a check whose request fails after 30 s (its error
  // stays inside the check), then the test's fault.
  clock.run({0s, 90s, 30s}, 3);
  EXPECT_EQ(clock.check_starts, (std::vector<Duration>{4s, 4s + 21'600s, 4s + 21'600s + 90s + 21'600s,
                                                       4s + 21'600s + 90s + 21'600s + 30s + 21'600s}));
  EXPECT_EQ(clock.pauses, (std::vector<Duration>{4s, 21'600s, 21'600s, 21'600s}));
}

TEST(UpdateSchedule, AFaultEndsTheTaskForGood) {
  VirtualClock clock;
  std::exception_ptr ended = clock.run({0s}, 1);
  // The fault reached the task's boundary; no pause and no check came after it.
  ASSERT_TRUE(ended);
  EXPECT_THROW(std::rethrow_exception(ended), Stop);
  EXPECT_EQ(clock.check_starts.size(), 2u);
  EXPECT_EQ(clock.pauses, (std::vector<Duration>{4s, 21'600s}));
}

}  // namespace
