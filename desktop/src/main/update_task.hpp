#pragma once
// The detached update task: a first check 4 s after set-up, then one after every pause of 6 h.
#include <chrono>

#include <asio/awaitable.hpp>

#include "transom/application.hpp"

namespace brimvale {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{4};
inline constexpr std::chrono::seconds CHECK_INTERVAL{21'600};

// One check of the update feed. Every failure stays inside.
asio::awaitable<void> check_for_update(transom::ApplicationHandle app);

// Never completes: waits FIRST_CHECK_DELAY, then checks and waits CHECK_INTERVAL, again and again.
asio::awaitable<void> update_task(transom::ApplicationHandle app);

}  // namespace brimvale
