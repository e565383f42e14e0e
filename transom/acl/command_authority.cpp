/*
 * Decides whether a page may call a command. The authority owns the access rules behind a shared
 * lock. find_matching_grants narrows those rules to the grants that fit a command key, an origin
 * and the labels. check adds fixed exceptions on top of that search. A denial that fits the origin
 * empties the result before any allowance is read. The returned grants point into the owned rules,
 * so they stay usable only while the authority that produced them lives.
 */
#include <shared_mutex>

#include "transom/acl.hpp"
#include "transom/page_call.hpp"

namespace transom {

// Held through a unique_ptr, so its address, and the grant pointers taken from its rules, stay
// fixed when the authority is moved.
struct CommandAuthority::State {
  PermissionCatalog catalog;  // kept for the shell's readers; no call consults it
  AccessRules rules;
  mutable std::shared_mutex lock;  // taken for each look-up
};

CommandAuthority::CommandAuthority(std::unique_ptr<State> state) : state_(std::move(state)) {}
CommandAuthority::CommandAuthority(CommandAuthority&&) noexcept = default;
CommandAuthority& CommandAuthority::operator=(CommandAuthority&&) noexcept = default;
CommandAuthority::~CommandAuthority() = default;

CommandAuthority new_command_authority(PermissionCatalog catalog, AccessRules rules) {
  auto state = std::make_unique<CommandAuthority::State>();
  state->catalog = std::move(catalog);
  state->rules = std::move(rules);
  return CommandAuthority(std::move(state));
}

const PermissionCatalog& CommandAuthority::catalog() const { return state_->catalog; }
const AccessRules& CommandAuthority::rules() const { return state_->rules; }

const ScopeValues* CommandAuthority::command_scope(std::uint64_t scope_id) const {
  auto it = state_->rules.command_scopes.find(scope_id);
  return it == state_->rules.command_scopes.end() ? nullptr : &it->second;
}

const ScopeValues* CommandAuthority::global_scope(std::string_view key) const {
  return state_->rules.global_scopes.find(key);
}

namespace {

// A local-content grant fits only local calls. A remote grant needs a remote call whose URL its
// pattern matches, so a local page never satisfies a URL pattern.
bool origin_matches(const GrantOrigin& grant, const CallOrigin& call) {
  if (std::holds_alternative<LocalContent>(grant)) return call.is_local();
  return !call.is_local() && std::get<RemoteContent>(grant).url.matches(call.url());
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (p.matches(label)) return true;
  return false;
}

}  // namespace

GrantMatch CommandAuthority::find_matching_grants(std::string_view command_key, std::string_view window_label,
                                                  std::string_view webview_label, const CallOrigin& origin) const {
  std::shared_lock guard(state_->lock);
  const AccessRules& rules = state_->rules;
  // A denial that fits the origin wins, whatever the labels.
  if (const GrantList* denied = rules.denied_commands.find(command_key)) {
    for (const auto& grant : *denied)
      if (origin_matches(grant.origin, origin)) return {};
  }
  GrantMatch passed;
  const GrantList* allowed = rules.allowed_commands.find(command_key);
  if (allowed == nullptr) return passed;
  // Origin is checked before labels. A grant passes when either its webview patterns or its window
  // patterns fit, so a grant listing both needs only one of them to match.
  for (const auto& grant : *allowed) {
    if (!origin_matches(grant.origin, origin)) continue;
    if (any_matches(grant.webview_labels, webview_label) || any_matches(grant.window_labels, window_label))
      passed.push_back(&grant);
  }
  return passed;
}

std::expected<GrantMatch, std::string> CommandAuthority::check(std::string_view command_key,
                                                               std::string_view window_label,
                                                               std::string_view webview_label,
                                                               const CallOrigin& origin) const {
  // The channel fetch command passes with no grants and no rule look-up.
  if (command_key == CHANNEL_FETCH_COMMAND) return GrantMatch{};
  GrantMatch grants = find_matching_grants(command_key, window_label, webview_label, origin);
  // An empty GrantMatch is not by itself a refusal: the local fallthrough below also returns it
  // empty.
  if (!grants.empty()) return grants;
  const bool own_command = !command_key.starts_with(PLUGIN_KEY_PREFIX);
  // Commands without the plugin prefix called from local content pass without a grant unless the
  // rules demand one. Plugin commands and remote callers always need a matching grant.
  if (own_command && origin.is_local() && !state_->rules.own_commands_need_grant) return grants;
  return std::unexpected(not_allowed_message(command_key));
}

GrantMatch find_matching_grants(const CommandAuthority& authority, std::string_view command_key,
                                std::string_view window_label, std::string_view webview_label,
                                const CallOrigin& origin) {
  return authority.find_matching_grants(command_key, window_label, webview_label, origin);
}

}  // namespace transom
