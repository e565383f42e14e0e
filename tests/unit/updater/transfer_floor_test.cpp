// The floor a transfer keeps (at least N bytes in every window), judged on times given to it:
// when it ends a transfer that goes on as scripted and then falls silent, to the nanosecond, and
// never before nor more than a slot (a 64th of the window) after the exact arrival times say;
// and the bounds that the feed request and the download keep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "brimvale/update/http.hpp"
#include "transfer_floor.hpp"

namespace bu = brimvale::update;
using namespace std::chrono_literals;
using Clock = bu::TransferFloor::Clock;

namespace {

struct Event {
  Clock::duration at;  // after the start
  std::size_t bytes = 0;
  bool restart = false;  // the reader's wait: the window starts again here
};

std::vector<Event> every(Clock::duration first, Clock::duration step, int count, std::size_t bytes) {
  std::vector<Event> events;
  for (int i = 0; i < count; ++i) events.push_back({first + i * step, bytes});
  return events;
}

struct Arrival {
  Clock::time_point at;
  std::size_t bytes;
};

// The deadline from the exact arrival times: a window after the latest moment past which fewer
// than `floor` bytes came (the window's start at the latest).
Clock::time_point exact_deadline(Clock::time_point origin, const std::vector<Arrival>& arrivals,
                                 Clock::duration window, std::size_t floor) {
  std::uint64_t after = 0;
  for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it) {
    if (after + it->bytes >= floor) return it->at + window;
    after += it->bytes;
  }
  return origin + window;
}

TEST(TransferFloor, WhenTheFloorEndsTheTransfer) {
  constexpr auto never = std::nullopt;
  constexpr std::size_t huge_floor = std::numeric_limits<std::size_t>::max();
  constexpr auto century = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(100));
  struct Case {
    const char* name;
    std::chrono::milliseconds window;
    std::size_t floor;
    std::vector<Event> events;
    // When the floor ends the transfer, after the start: the first deadline that comes before the
    // next event, else the one after the last event; none: never.
    std::optional<Clock::duration> want;
  };
  // A window of 1024 ms has slots of 16 ms: a mark for an arrival at 100 ms is dated 112 ms.
  const Case cases[] = {
      {"silence: a window from the start", 1024ms, 16, {}, 1024ms},
      {"a burst then silence", 1024ms, 16, {{10ms, 1000}}, 1040ms},
      {"a burst below the floor: still a window from the start", 1024ms, 16, {{10ms, 10}}, 1024ms},
      {"two bursts: the older one crossed the floor", 1024ms, 16, {{100ms, 10}, {300ms, 10}}, 1136ms},
      {"floor 1 is a stall limit", 1024ms, 1, {{100ms, 1}, {250ms, 3}}, 1280ms},
      {"on a slot's start: one slot late, the most", 1024ms, 1, {{32ms, 1}}, 1072ms},
      {"just before a slot's end", 1024ms, 1, {{47ms, 1}}, 1072ms},
      {"a 64th of 1000 ms: slots of 15.625 ms", 1000ms, 1, {{20ms, 1}}, 1031250us},
      // One byte every 64 ms is the floor exactly (16 in every window): the transfer lives through
      // three windows and ends a window after the 16th byte from the end. Every 65 ms is just
      // below it: it ends as soon as the first 16 bytes are a window old.
      {"16 a window: the floor, met", 1024ms, 16, every(10ms, 64ms, 48, 1), 3088ms},
      {"15.75 a window: just below the floor", 1024ms, 16, every(10ms, 65ms, 48, 1), 1040ms},
      {"well above the floor, for four windows", 1024ms, 16, every(10ms, 50ms, 80, 100), 4992ms},
      {"floor 0 is no floor", 1024ms, 0, {}, never},
      {"floor 0 with bytes", 1024ms, 0, {{100ms, 5}}, never},
      {"a window longer than the clock counts", std::chrono::milliseconds::max(), 16, every(10ms, 1000ms, 5, 1), never},
      {"a window longer than the clock counts, above the floor", std::chrono::milliseconds::max(), 16,
       every(10ms, 1000ms, 5, 100), never},
      {"a window of a century", century, 16, every(10ms, 1000ms, 5, 1), century},
      {"a floor the size of memory, after a restart", 1024ms, huge_floor,
       {{100ms, 1000}, {500ms, 0, true}, {600ms, 1000}}, 1524ms},
      {"restart: the window starts again", 1024ms, 16, {{100ms, 20}, {600ms, 5}, {900ms, 0, true}, {1500ms, 3}}, 1924ms},
      {"restart: the slots count from it", 1024ms, 16, {{100ms, 20}, {900ms, 0, true}, {1000ms, 20}}, 2036ms},
  };
  const auto t0 = Clock::time_point() + 1h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bu::TransferFloor floor(c.window, c.floor, t0);
    Clock::time_point origin = t0;
    std::vector<Arrival> arrivals;
    // Never early, at most a slot late: checked after every step where the deadline is finite.
    auto check_bounds = [&] {
      if (!c.want) return;
      const Clock::duration slot = Clock::duration(c.window) / 64;
      const Clock::time_point exact = exact_deadline(origin, arrivals, c.window, c.floor);
      const auto late = (floor.deadline() - exact).count();
      EXPECT_GE(late, 0) << "early, after " << arrivals.size() << " arrivals";
      EXPECT_LE(late, slot.count()) << "more than a slot late, after " << arrivals.size() << " arrivals";
    };
    check_bounds();
    for (const Event& e : c.events) {
      const Clock::time_point at = t0 + e.at;
      if (floor.deadline() <= at) break;  // the floor ended it before this event
      if (e.restart) {
        floor.restart(at);
        origin = at;
        arrivals.clear();
      } else {
        floor.arrived(e.bytes, at);
        arrivals.push_back({at, e.bytes});
      }
      check_bounds();
    }
    // In nanoseconds after the start, so that a failure reads.
    const Clock::time_point want = c.want ? t0 + *c.want : Clock::time_point::max();
    EXPECT_EQ((floor.deadline() - t0).count(), (want - t0).count());
  }
}

TEST(TransferLimits, TheFeedsAndTheDownloadsOwn) {
  // Each bound as the two transfers keep it: changed, these are what users meet (a feed or an
  // installer refused, or a silent peer waited on for longer).
  struct Case {
    const char* name;
    bu::TransferLimits limits;
    std::size_t max_body;
    std::optional<std::chrono::milliseconds> window;
    std::size_t floor_bytes;
  };
  const Case cases[] = {
      {"the feed: 4 MiB, at least 1 KiB a minute", bu::FEED_LIMITS, 4'194'304, 60'000ms, 1024},
      {"the download: 1 GiB, at least 16 KiB a minute", bu::DOWNLOAD_LIMITS, 1'073'741'824, 60'000ms, 16'384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.limits.max_body, c.max_body);
    EXPECT_EQ(c.limits.window, c.window);
    EXPECT_EQ(c.limits.floor_bytes, c.floor_bytes);
  }
}

}  // namespace
