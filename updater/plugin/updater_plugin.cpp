/*
 * Reads the configuration's updater entry when the run initialises the plug-in, and keeps the
 * settings or returns the read error's message.
 */
#include "updater_plugin.hpp"

namespace brimvale::update {

std::expected<void, std::string> UpdaterPlugin::initialize(const transom::ApplicationHandle&, const nlohmann::json& config) {
  auto read = read_updater_entry(config);
  if (!read) return std::unexpected(read.error().message());
  settings_ = std::move(*read);
  return {};
}

std::unique_ptr<transom::Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace brimvale::update
