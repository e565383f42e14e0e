#include "update_task.hpp"

#include <utility>

#include "brimvale/update/component.hpp"
#include "offer_dialog.hpp"
#include "transom/async.hpp"
#include "update_client_of.hpp"

namespace brimvale {

asio::awaitable<void> check_for_update(transom::ApplicationHandle app) {
  // 1. the client of this check; an error ends the check before any request
  auto client = update_client_of(app);
  if (!client) co_return;
  // 2. the feed query, the check's only await point; the update component is loaded for it on
  // the first check, and a component that cannot be loaded ends the check like any other error
  auto component = update::update_component();
  if (!component) co_return;
  auto found = co_await (*component)->feed_query(*client, update::request_settings(*client), update::FEED_LIMITS);
  // 3. an error or "no update" ends the check unread; an offer goes to the offer dialog
  if (found && *found) offer_update(app, std::move(**found));
  // 4. the client, then the handle, are released here
}

asio::awaitable<void> run_update_schedule(Check check, Pause pause) {
  co_await pause(FIRST_CHECK_DELAY);
  for (;;) {
    co_await check();
    // The pause is made only now, so the interval runs from the end of the check.
    co_await pause(CHECK_INTERVAL);
  }
}

asio::awaitable<void> update_task(transom::ApplicationHandle app) {
  // No catch here: a fault escapes to the runtime, which ends this task alone.
  co_await run_update_schedule([app = std::move(app)] { return check_for_update(app.clone()); },
                               [](std::chrono::steady_clock::duration d) { return transom::sleep_for(d); });
}

}  // namespace brimvale
