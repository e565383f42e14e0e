// The app plug-in: the application's identity, and listeners of its events.
#include <mutex>
#include <set>

#include "args.hpp"
#include "core_plugin.hpp"
#include "transom/application.hpp"
#include "transom/context.hpp"
#include "transom/core_plugins.hpp"
#include "transom/packaging_marker.hpp"

namespace transom::bridge {
namespace {

// Answers the "app" commands. Six read-only commands return the application's identity from its
// context and config, and two keep a set of listeners keyed by web view, event and handler.
class AppPlugin final : public CorePlugin {
 public:
  AppPlugin() : CorePlugin("app") {
    add("version", [](const ApplicationHandle& app, Window&, const InvokeRequest&) -> InvokeResult {
      return app.context().product_info.version.to_string();
    });
    add("name", [](const ApplicationHandle& app, Window&, const InvokeRequest&) -> InvokeResult {
      return app.context().product_info.name;
    });
    add("identifier", [](const ApplicationHandle& app, Window&, const InvokeRequest&) -> InvokeResult {
      return app.config().identifier;
    });
    add("transom_version", [](const ApplicationHandle&, Window&, const InvokeRequest&) -> InvokeResult {
      return std::string(SHELL_VERSION);
    });
    add("bundle_type", [](const ApplicationHandle&, Window&, const InvokeRequest&) -> InvokeResult {
      return std::string(current_bundle_type());
    });
    add("supports_multiple_windows", [](const ApplicationHandle&, Window&, const InvokeRequest&) -> InvokeResult {
      return true;
    });
    // Adding a listener already held changes nothing, since the set keeps one copy.
    add("register_listener", [this](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto listener = read_listener(r);
      if (!listener) return fail(listener.error());
      std::lock_guard lock(mutex_);
      listeners_.insert(std::move(*listener));
      return nullptr;
    });
    // Removing a listener that is not held is not an error; both listener commands return null.
    add("remove_listener", [this](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto listener = read_listener(r);
      if (!listener) return fail(listener.error());
      std::lock_guard lock(mutex_);
      listeners_.erase(*listener);
      return nullptr;
    });
  }

 private:
  // (web view, event, handler id): this platform raises no app event, so they are only kept.
  using Listener = std::tuple<std::string, std::string, std::int64_t>;

  // The listener is keyed by the calling web view's label, so a page can only remove what its own
  // web view registered.
  static std::expected<Listener, std::string> read_listener(const InvokeRequest& r) {
    auto event = text_argument(r, "event");
    if (!event) return std::unexpected(event.error());
    const auto* handler = argument(r, "handler");
    // A null handler counts as absent, and a non-integer number such as 1.5 is refused.
    if (!handler || !handler->is_number_integer()) return std::unexpected(bad_argument(r, "handler", "an integer"));
    return Listener{r.webview_label, *event, handler->get<std::int64_t>()};
  }

  // Both listener commands lock this around every change of listeners_.
  std::mutex mutex_;
  std::set<Listener> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace transom::bridge
