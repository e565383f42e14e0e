#pragma once
// The state of a registered plug-in, reached through the application handle. A plug-in that is
// not registered is a programming error, not an outcome: the lookup throws, and the fault ends
// the task that asked.
#include <stdexcept>
#include <string>
#include <string_view>

#include "transom/application.hpp"

namespace brimvale {

template <typename T>
T& plugin_state(const transom::ApplicationHandle& app, std::string_view plugin_name, std::string_view type_name) {
  if (auto* plugin = app ? app.plugin_as<T>(plugin_name) : nullptr) return *plugin;
  throw std::logic_error("state() called before manage() for " + std::string(type_name));
}

}  // namespace brimvale
