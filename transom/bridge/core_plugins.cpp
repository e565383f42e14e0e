/*
 * Builds the core plug-ins in a fixed order. The event, resources, image and menu entries are bare
 * CorePlugin tables with no handlers, because add is protected, so invoke gives an empty optional
 * for any command sent to them.
 */
#include "transom/core_plugins.hpp"

#include "core_plugin.hpp"
#include "transom/bridge.hpp"

namespace transom {

std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(bridge::path_plugin());
  list.push_back(std::make_unique<bridge::CorePlugin>("event"));
  list.push_back(bridge::window_plugin());
  list.push_back(bridge::webview_plugin());
  list.push_back(bridge::app_plugin());
  list.push_back(std::make_unique<bridge::CorePlugin>("resources"));
  list.push_back(std::make_unique<bridge::CorePlugin>("image"));
  list.push_back(std::make_unique<bridge::CorePlugin>("menu"));
  list.push_back(std::make_unique<bridge::ChannelPlugin>());
  return list;
}

}  // namespace transom
