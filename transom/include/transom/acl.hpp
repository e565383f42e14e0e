#pragma once
// The shell's access control for page commands: the permission catalog (what each plug-in
// offers), the access rules (which pages may call what), the classification of a calling page,
// and the command authority that decides every call.
//
// Command keys: "plugin:" + plug-in name + "|" + command name, e.g. "plugin:window|title". The
// plug-in name of a core entry is its catalog key without "core:". Keys without the "plugin:"
// prefix name commands of the program's own.
//
// The road of a call through all of this is decide_page_call (transom/page_call.hpp).
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transom/label_pattern.hpp"
#include "transom/ordered_map.hpp"

namespace transom {

// ---- permission catalog ------------------------------------------------------------------------

// One allow or deny rule of a plug-in's permission file.
struct PermissionRule {
  std::string identifier;                    // "allow-set-title", "deny-set-title"
  std::vector<std::string> allowed_commands; // command names with underscores
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> allowed_scope;  // JSON texts
  std::optional<std::vector<std::string>> denied_scope;   // JSON texts
  // Carried with the rule and read by nothing in this shell.
  std::optional<std::vector<std::uint8_t>> reserved_codes;
  std::uint64_t reserved_number = 0;
};

// A named set of rules; the one named "default" is an entry's default set. Its entries are rule
// identifiers of the same entry, or references "<entry key>:<set>" to another entry's set.
struct DefaultPermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> entries;  // the order is part of the data
};

// The permission file of one plug-in.
struct PluginPermissions {
  std::optional<DefaultPermissionSet> default_set;
  std::optional<std::string> plugin_value;  // JSON text belonging to the plug-in as a whole
  OrderedMap<PermissionRule> rules;         // keyed by rule identifier
  OrderedMap<DefaultPermissionSet> named_sets;
};

// Entry key ("core", "core:app", ..., "window-state") to the entry's permission file.
using PermissionCatalog = OrderedMap<PluginPermissions>;

// ---- access rules --------------------------------------------------------------------------------

struct LocalContent {};
struct RemoteContent {
  GlobPattern url;  // matched against the whole address of the calling page
};
using GrantOrigin = std::variant<LocalContent, RemoteContent>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_labels;
  std::vector<LabelPattern> webview_labels;
  std::optional<std::uint64_t> scope_id;
};
using GrantList = std::vector<CommandGrant>;

struct ScopeValues {
  std::vector<std::string> allow;  // JSON texts
  std::vector<std::string> deny;
};

struct AccessRules {
  OrderedMap<GrantList> allowed_commands;  // command key -> grants that allow it
  OrderedMap<GrantList> denied_commands;   // a matching denial wins over every allowed grant
  std::map<std::uint64_t, ScopeValues> command_scopes;
  OrderedMap<ScopeValues> global_scopes;
  // When set, the program's own commands need a grant even from local content.
  bool own_commands_need_grant = false;
};

// ---- calling page --------------------------------------------------------------------------------

class CallOrigin {
 public:
  static CallOrigin local() { return CallOrigin(true, {}); }
  static CallOrigin remote(std::string url) { return CallOrigin(false, std::move(url)); }
  bool is_local() const { return local_; }
  // The calling page's address; empty for a local call.
  const std::string& url() const { return url_; }

 private:
  CallOrigin(bool local, std::string url) : local_(local), url_(std::move(url)) {}
  bool local_;
  std::string url_;
};

// A page is local when its address is under LOCAL_ORIGIN ("transom://localhost": the scheme
// "transom" and the host "localhost", with no user information and no port); or when it has the
// scheme, host and port of the application's base address, which is given (as its text) when the
// configuration's frontend is an address; a folder gives none, the base address then being the
// local origin. Anything else (other spellings included) is remote and carries the address.
CallOrigin classify_origin(std::string_view document_url, std::string_view base_address = {});

// ---- decision ------------------------------------------------------------------------------------

inline constexpr std::string_view PLUGIN_KEY_PREFIX = "plugin:";

// The bridge's channel plug-in, and its data fetch command, which runs without a grant on every page.
inline constexpr std::string_view CHANNEL_PLUGIN_NAME = "__transom_channel__";
inline constexpr std::string_view CHANNEL_FETCH_NAME = "fetch";

namespace detail {
// The texts joined, as constant data.
template <const std::string_view&... parts>
struct Joined {
  static constexpr auto chars = [] {
    std::array<char, (parts.size() + ...)> out{};
    auto at = out.begin();
    ((at = std::copy(parts.begin(), parts.end(), at)), ...);
    return out;
  }();
  static constexpr std::string_view value{chars.data(), chars.size()};
};
inline constexpr std::string_view KEY_SEPARATOR = "|";
}  // namespace detail

// "plugin:__transom_channel__|fetch"
inline constexpr std::string_view CHANNEL_FETCH_COMMAND =
    detail::Joined<PLUGIN_KEY_PREFIX, CHANNEL_PLUGIN_NAME, detail::KEY_SEPARATOR, CHANNEL_FETCH_NAME>::value;

// The grants that allow a call, in list order; empty when none does.
using GrantMatch = std::vector<const CommandGrant*>;

class CommandAuthority {
 public:
  CommandAuthority(CommandAuthority&&) noexcept;
  CommandAuthority& operator=(CommandAuthority&&) noexcept;
  ~CommandAuthority();

  // The look-up: nothing when a denial matches the origin or no allowed grant matches the origin
  // and one of the labels. Reads the two command maps only, under the authority's lock.
  GrantMatch find_matching_grants(std::string_view command_key, std::string_view window_label,
                                  std::string_view webview_label, const CallOrigin& origin) const;

  // The gate. On passage, the grants the call may read its scopes from (empty for a call that
  // needs none); on refusal, "Command <key> not allowed by ACL" with the key as the page sent it.
  std::expected<GrantMatch, std::string> check(std::string_view command_key, std::string_view window_label,
                                               std::string_view webview_label, const CallOrigin& origin) const;

  // What the authority keeps, read-only.
  const PermissionCatalog& catalog() const;
  const AccessRules& rules() const;
  const ScopeValues* command_scope(std::uint64_t scope_id) const;
  const ScopeValues* global_scope(std::string_view key) const;

 private:
  struct State;
  explicit CommandAuthority(std::unique_ptr<State> state);
  friend CommandAuthority new_command_authority(PermissionCatalog catalog, AccessRules rules);
  std::unique_ptr<State> state_;
};

// Takes both by value and keeps them; never fails.
CommandAuthority new_command_authority(PermissionCatalog catalog, AccessRules rules);

GrantMatch find_matching_grants(const CommandAuthority& authority, std::string_view command_key,
                                std::string_view window_label, std::string_view webview_label,
                                const CallOrigin& origin);

}  // namespace transom
