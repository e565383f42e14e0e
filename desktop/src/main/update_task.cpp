#include "update_task.hpp"

#include "transom/async.hpp"

namespace brimvale {

asio::awaitable<void> check_for_update(transom::ApplicationHandle app) {
  (void)app;  // the feed request, the offer and the install come with the update flow
  co_return;
}

asio::awaitable<void> update_task(transom::ApplicationHandle app) {
  co_await transom::sleep_for(FIRST_CHECK_DELAY);
  for (;;) {
    try {
      co_await check_for_update(app);
    } catch (...) {
      // a failed check never ends the task
    }
    co_await transom::sleep_for(CHECK_INTERVAL);
  }
}

}  // namespace brimvale
