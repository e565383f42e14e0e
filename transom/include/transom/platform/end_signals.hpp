#pragma once
// The signals that end a session (SIGTERM, SIGINT, SIGHUP), delivered to the main loop instead
// of ending the process at once, so that the end-of-loop work still runs.
#include <functional>

namespace transom::platform {

// From now on each of those signals calls `on_signal` on the main loop (once the loop runs).
// Call once, on the main thread.
void route_end_signals_to_main_loop(std::function<void()> on_signal);

}  // namespace transom::platform
