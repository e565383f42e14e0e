#pragma once
// The shell's updater plug-in: reads the "updater" entry of the configuration when the run
// initialises it and keeps the settings for the update checks.
#include <memory>
#include <optional>

#include "brimvale/update/settings.hpp"
#include "transom/plugin.hpp"

namespace brimvale::update {

class UpdaterPlugin final : public transom::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> initialize(const transom::ApplicationHandle& app, const nlohmann::json& config) override;
  // The settings read at initialisation; present once the run has initialised the plug-in.
  const std::optional<UpdaterSettings>& settings() const { return settings_; }

 private:
  std::optional<UpdaterSettings> settings_;
};

std::unique_ptr<transom::Plugin> updater_plugin();

}  // namespace brimvale::update
