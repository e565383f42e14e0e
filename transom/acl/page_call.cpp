// The road of a page call up to the plug-in's handler (see transom/page_call.hpp).
#include "transom/page_call.hpp"

namespace transom {

// Compares without stopping at the first difference, so that timing tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

std::string framed(std::string_view head, std::string_view middle, std::string_view tail) {
  std::string m;
  m.reserve(head.size() + middle.size() + tail.size());
  m.append(head).append(middle).append(tail);
  return m;
}

}  // namespace

CommandTarget split_command_key(std::string_view key) {
  if (!key.starts_with(PLUGIN_KEY_PREFIX)) return {false, {}, key};
  const std::string_view rest = key.substr(PLUGIN_KEY_PREFIX.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, rest, {}};
  return {true, rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string not_allowed_message(std::string_view command_key) {
  return framed("Command ", command_key, " not allowed by ACL");
}
std::string plugin_not_found_message(std::string_view plugin) { return framed("plugin ", plugin, " not found"); }
std::string command_not_found_message(std::string_view command) { return framed("Command ", command, " not found"); }

CallDecision decide_page_call(const CommandAuthority& authority, std::string_view bridge_key, const PageCall& call,
                              const std::function<bool(std::string_view plugin)>& has_plugin) {
  // 1. the bridge key: only the top frame's document has it
  if (!call.top_frame || !same_key(call.key, bridge_key)) return CallDropped{};
  // 2. the calling document's origin
  const CallOrigin origin = classify_origin(call.document_url, call.base_address);
  // 3. the gate
  auto grants = authority.check(call.command_key, call.window_label, call.webview_label, origin);
  if (!grants) return CallRefused{std::move(grants.error())};
  // 4. the plug-in
  const CommandTarget target = split_command_key(call.command_key);
  if (!target.is_plugin) return CallRefused{command_not_found_message(call.command_key)};
  if (!has_plugin(target.plugin)) return CallRefused{plugin_not_found_message(target.plugin)};
  return CallAdmitted{target.plugin, target.command, std::move(*grants)};
}

}  // namespace transom
