#pragma once
// The detached update task: a first check 4 s after set-up, then one 6 h after the end of each
// check, on the monotonic clock. An UpdateError or "no update" ends a check without a word; a fault
// that escapes a check or a pause ends the task for the rest of the process.
#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

#include "transom/application.hpp"

namespace brimvale {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{4};
inline constexpr std::chrono::seconds CHECK_INTERVAL{21'600};

// One check of the update feed: builds the update client, asks the feed, and offers a newer
// release in the offer dialog. Errors stay inside; only a fault (an exception) leaves it.
asio::awaitable<void> check_for_update(transom::ApplicationHandle app);

// What the schedule waits with: a pause whose deadline is taken when it is called. The program
// passes transom::sleep_for; tests pass a virtual clock.
using Pause = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;
// One cycle's check, started afresh each time.
using Check = std::function<asio::awaitable<void>()>;

// Never completes on its own: pause FIRST_CHECK_DELAY, then check and pause CHECK_INTERVAL,
// again and again. A fault of `check` or `pause` propagates and ends the schedule.
asio::awaitable<void> run_update_schedule(Check check, Pause pause);

// The task that on_setup spawns: the schedule on the runtime's timers, each check with a fresh
// clone of `app`.
asio::awaitable<void> update_task(transom::ApplicationHandle app);

}  // namespace brimvale
