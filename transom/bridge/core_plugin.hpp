/*
 * Lets a core plug-in be built as a table from command names to handlers. A subclass registers its
 * handlers with add in its constructor, and invoke looks up the request's command and runs the
 * matching handler with the application, the calling window and the request.
 */
#pragma once
// A core plug-in as a table of command handlers (private to the core plug-ins).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "transom/plugin.hpp"

namespace transom::bridge {

class CorePlugin : public Plugin {
 public:
  using Handler = std::function<InvokeResult(const ApplicationHandle&, Window&, const InvokeRequest&)>;

  explicit CorePlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

  std::optional<InvokeResult> invoke(const ApplicationHandle& app, Window& window, const InvokeRequest& request) override {
    auto it = handlers_.find(request.command);
    // An unknown command gives an empty optional rather than a failed result, so "not handled
    // here" stays apart from a handler's own failure.
    if (it == handlers_.end()) return std::nullopt;
    return it->second(app, window, request);
  }

 protected:
  // Adding a command a second time replaces the earlier handler.
  void add(std::string command, Handler handler) { handlers_.insert_or_assign(std::move(command), std::move(handler)); }

 private:
  std::string name_;
  // The transparent comparator lets find take the request's command without building a std::string
  // key.
  std::map<std::string, Handler, std::less<>> handlers_;
};

std::unique_ptr<Plugin> app_plugin();
std::unique_ptr<Plugin> path_plugin();
std::unique_ptr<Plugin> window_plugin();
std::unique_ptr<Plugin> webview_plugin();

}  // namespace transom::bridge
