#pragma once
// A plug-in of the shell. The run initialises the shell's own plug-ins, then the program's in
// registration order; each gets its entry of the configuration's plug-in settings or JSON null.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "transom/acl.hpp"
#include "transom/window.hpp"

namespace transom {

class ApplicationHandle;

// One command call from a page, after the access check let it through.
struct InvokeRequest {
  std::string command;        // the command's own name, e.g. "title" of "plugin:window|title"
  nlohmann::json args;        // the call's argument object
  std::string window_label;   // the window whose web view made the call
  std::string webview_label;
  std::string url;            // the address of the calling document, as it started
  GrantMatch grants;          // the grants that let the call through (empty for one that needs none)
};

// The value handed back to the page's promise: resolved (has_value) or rejected.
using InvokeResult = std::expected<nlohmann::json, nlohmann::json>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name the shell knows the plug-in by; unique in the plug-in list.
  virtual std::string_view name() const = 0;

  // Called once while the application is built, on the main thread, before the event loop runs
  // and before the display is opened. An error stops the build and fails the run.
  virtual std::expected<void, std::string> initialize(const ApplicationHandle& app,
                                                      const nlohmann::json& config) {
    (void)app;
    (void)config;
    return {};
  }

  // Initialisation scripts that every page of every window runs before its own scripts.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // A window was created from its settings; it is not shown yet.
  virtual void on_window_created(const ApplicationHandle& app, Window& window) {
    (void)app;
    (void)window;
  }

  // A window event, on the main thread.
  virtual void on_window_event(const ApplicationHandle& app, Window& window, const WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }

  // A page command addressed to this plug-in ("plugin:<name>|<command>"). Nothing means the
  // plug-in has no command of that name.
  virtual std::optional<InvokeResult> invoke(const ApplicationHandle& app, Window& window,
                                             const InvokeRequest& request) {
    (void)app;
    (void)window;
    (void)request;
    return std::nullopt;
  }

  // The event loop has ended; called in registration order before the process ends.
  virtual void on_loop_end(const ApplicationHandle& app) { (void)app; }
};

}  // namespace transom
