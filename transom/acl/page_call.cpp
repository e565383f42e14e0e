#include "transom/acl.hpp"

namespace transom {

CommandTarget split_command_key(std::string_view key) {
  if (!key.starts_with(PLUGIN_KEY_PREFIX)) return {false, {}, key};
  const std::string_view rest = key.substr(PLUGIN_KEY_PREFIX.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, rest, {}};
  return {true, rest.substr(0, bar), rest.substr(bar + 1)};
}

void CommandDirectory::add_plugin(std::string name, std::vector<std::string> commands) {
  auto& set = plugins_[std::move(name)];
  for (auto& c : commands) set.insert(std::move(c));
}

void CommandDirectory::add_own_command(std::string name) { own_.insert(std::move(name)); }

std::expected<CommandTarget, std::string> CommandDirectory::resolve(std::string_view command_key) const {
  const CommandTarget target = split_command_key(command_key);
  if (!target.is_plugin) {
    if (!own_.contains(target.command)) return std::unexpected(command_not_found_message(target.command));
    return target;
  }
  auto plugin = plugins_.find(target.plugin);
  if (plugin == plugins_.end()) return std::unexpected(plugin_not_found_message(target.plugin));
  if (!plugin->second.contains(target.command)) return std::unexpected(command_not_found_message(target.command));
  return target;
}

std::expected<AdmittedCall, std::string> admit_call(const CommandAuthority& authority,
                                                    const CommandDirectory& directory,
                                                    std::string_view command_key, std::string_view window_label,
                                                    std::string_view webview_label, const CallOrigin& origin) {
  auto grants = authority.check(command_key, window_label, webview_label, origin);
  if (!grants) return std::unexpected(std::move(grants.error()));
  auto target = directory.resolve(command_key);
  if (!target) return std::unexpected(std::move(target.error()));
  return AdmittedCall{*target, std::move(*grants)};
}

}  // namespace transom
