// The generated catalog and rules against a fixture written by hand from the catalog's description.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_authority.hpp"

namespace {

using transom::PermissionCatalog;

// Parses the hand-written fixture on the first call, from the file whose path the build passes as
// ACL_FIXTURE_FILE, and every later call reuses that one parsed document. A missing or malformed
// file makes nlohmann::json::parse throw, so whichever test asks first fails.
const nlohmann::json& fixture() {
  static const nlohmann::json f = [] {
    std::ifstream in(ACL_FIXTURE_FILE);
    return nlohmann::json::parse(in);
  }();
  return f;
}

// Shorthand for the authority that generated_authority() builds once, so every test here reads the
// same catalog and the same rules.
const transom::CommandAuthority& authority() { return generated_authority(); }

// Collects the distinct command names that any rule of an entry allows or denies. A command with
// both an allow- and a deny- rule is counted once, so the size matches the fixture's per-entry
// "commands" count rather than its rule count.
std::set<std::string> commands_of(const transom::PluginPermissions& p) {
  std::set<std::string> commands;
  for (const auto& [id, rule] : p.rules) {
    commands.insert(rule.allowed_commands.begin(), rule.allowed_commands.end());
    commands.insert(rule.denied_commands.begin(), rule.denied_commands.end());
  }
  return commands;
}

TEST(GeneratedCatalog, MatchesTheFixture) {
  const PermissionCatalog& catalog = authority().catalog();
  const auto& entries = fixture()["entries"];
  // This check comes first and is fatal because the loop advances the catalog iterator once per
  // fixture entry. A shorter catalog would make the loop run past its end.
  ASSERT_EQ(catalog.size(), entries.size());
  std::size_t total_rules = 0;
  auto it = catalog.begin();
  for (const auto& want : entries) {
    // Entries are paired purely by position, so the fixture must list its keys in the order the
    // catalog iterates them.
    const auto& [key, entry] = *it++;
    SCOPED_TRACE(key);
    EXPECT_EQ(key, want["key"].get<std::string>());
    EXPECT_EQ(commands_of(entry).size(), want["commands"].get<std::size_t>());
    EXPECT_EQ(entry.rules.size(), want["rules"].get<std::size_t>());
    // Rules iterate in identifier order, so the first and last identifiers pin both ends of that
    // order. An entry with no rules has no ends to compare.
    if (!entry.rules.empty()) {
      EXPECT_EQ(entry.rules.begin()->first, want["first"].get<std::string>());
      EXPECT_EQ(std::prev(entry.rules.end())->first, want["last"].get<std::string>());
    }
    // Every entry, including one with no rules, must carry an unnamed default set with an empty
    // description, and its items must equal the fixture's list in the same order.
    ASSERT_TRUE(entry.default_set.has_value());
    EXPECT_EQ(entry.default_set->identifier, "default");
    EXPECT_EQ(entry.default_set->description, "");
    EXPECT_EQ(entry.default_set->entries, want["default"].get<std::vector<std::string>>());
    total_rules += entry.rules.size();
  }
  // Cross-checks the fixture's overall rule count against the sum over all entries, so a fixture
  // whose totals disagree with its own per-entry counts also fails.
  EXPECT_EQ(total_rules, fixture()["total_rules"].get<std::size_t>());
}

// Checks the shape of every generated rule. An allow- rule allows exactly one command and denies
// none, and every other rule does the reverse. No rule fills a description, a scope or a reserved
// field, and no entry has a plug-in value or named sets.
TEST(GeneratedCatalog, EveryRuleNamesOneCommandAndCarriesNothingElse) {
  for (const auto& [key, entry] : authority().catalog()) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(entry.plugin_value.has_value());
    EXPECT_TRUE(entry.named_sets.empty());
    bool seen_deny = false;
    for (const auto& [id, rule] : entry.rules) {
      SCOPED_TRACE(id);
      EXPECT_EQ(id, rule.identifier);
      const bool allow = id.starts_with("allow-");
      EXPECT_EQ(rule.allowed_commands.size(), allow ? 1u : 0u);
      EXPECT_EQ(rule.denied_commands.size(), allow ? 0u : 1u);
      // Within an entry, every allow- rule must iterate before every deny- rule, which byte order
      // gives because 'a' sorts before 'd'. seen_deny latches at the first deny rule, and any
      // allow rule after that point fails.
      EXPECT_FALSE(seen_deny && allow) << "an allow rule after a deny rule";
      seen_deny = seen_deny || !allow;
      EXPECT_FALSE(rule.description || rule.allowed_scope || rule.denied_scope || rule.reserved_codes);
      EXPECT_EQ(rule.reserved_number, 0u);
    }
    // The "core" default set holds references of the form "<entry>:<set>" instead of its own
    // rules. Cutting at the last colon gives the entry key, so "core:app:default" gives
    // "core:app". Every other entry's default set names only its own rules, and none of them is a
    // deny rule.
    for (const auto& item : entry.default_set->entries) {
      if (key == "core") {
        EXPECT_FALSE(entry.rules.contains(item));
        EXPECT_TRUE(authority().catalog().contains(item.substr(0, item.rfind(':')))) << item;
      } else {
        ASSERT_TRUE(entry.rules.contains(item)) << item;
        EXPECT_EQ(entry.rules.find(item)->denied_commands.size(), 0u) << item;
      }
    }
  }
}

// The pairs below are cases where plain byte order decides. A proper prefix sorts first, as with
// "allow-set-size" and "allow-set-size-constraints". A hyphen (0x2D) sorts before any letter, so
// "allow-is-checked" precedes "allow-items".
TEST(GeneratedCatalog, KeyOrderAndNamingEdgeCases) {
  const PermissionCatalog& catalog = authority().catalog();
  // Returns the rule's index in the entry's iteration order, or -1 when the rule is absent. The
  // entry is dereferenced straight from find, so every entry named in the tables below must exist
  // in the catalog.
  auto position = [&](std::string_view entry, std::string_view id) -> std::ptrdiff_t {
    const auto& rules = catalog.find(entry)->rules;
    for (auto it = rules.begin(); it != rules.end(); ++it)
      if (it->first == id) return it - rules.begin();
    return -1;
  };
  struct Order {
    const char* entry;
    const char* earlier;
    const char* later;
  };
  const Order orders[] = {
      {"core:path", "allow-resolve", "allow-resolve-directory"},
      {"core:app", "allow-remove-data-store", "allow-remove-listener"},
      {"core:app", "allow-supports-multiple-windows", "allow-transom-version"},
      {"core:app", "allow-transom-version", "allow-version"},
      {"core:menu", "allow-is-checked", "allow-items"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:webview", "allow-set-webview-zoom", "allow-webview-close"},
      {"core:window", "allow-set-focus", "allow-set-focusable"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"updater", "allow-download-and-install", "allow-install"},
  };
  // a >= 0 shows the earlier rule exists. A missing later rule gives b = -1, so the a < b check
  // then fails as well.
  for (const auto& o : orders) {
    const auto a = position(o.entry, o.earlier), b = position(o.entry, o.later);
    EXPECT_GE(a, 0) << o.earlier;
    EXPECT_LT(a, b) << o.entry << ": " << o.earlier << " before " << o.later;
  }
  // Index 78 is an allow rule and index 79 a deny rule. Since every allow rule precedes every deny
  // rule, core:window has exactly 79 allow rules, at 0 to 78.
  EXPECT_EQ(position("core:window", "allow-unminimize"), 78);
  EXPECT_EQ(position("core:window", "deny-activity-name"), 79);

  struct Names {
    const char* entry;
    const char* rule;
    const char* allowed;
    const char* denied;
  };
  // A command name is the rule identifier without its allow-/deny- prefix, with hyphens turned
  // into underscores, so "allow-download-and-install" names download_and_install. A null field
  // means that side of the rule must be empty.
  const Names names[] = {
      {"dialog", "allow-ask", "message", nullptr},      {"dialog", "allow-confirm", "message", nullptr},
      {"dialog", "deny-ask", nullptr, "message"},       {"dialog", "deny-confirm", nullptr, "message"},
      {"core:app", "allow-transom-version", "transom_version", nullptr},
      {"core:app", "deny-transom-version", nullptr, "transom_version"},
      {"updater", "allow-download-and-install", "download_and_install", nullptr},
      {"core:window", "deny-close", nullptr, "close"},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp", nullptr},
  };
  for (const auto& n : names) {
    const auto* rule = catalog.find(n.entry)->rules.find(n.rule);
    ASSERT_NE(rule, nullptr) << n.rule;
    EXPECT_EQ(rule->allowed_commands, n.allowed ? std::vector<std::string>{n.allowed} : std::vector<std::string>{});
    EXPECT_EQ(rule->denied_commands, n.denied ? std::vector<std::string>{n.denied} : std::vector<std::string>{});
  }
}

// Every allowed command key must carry exactly one grant: local content, the single window label
// "main", no web view labels and no scope. The keys must come out in the fixture's order.
TEST(GeneratedRules, HoldTheFixturesGrantsInOrder) {
  const transom::AccessRules& rules = authority().rules();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : rules.allowed_commands) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    const transom::CommandGrant& g = grants.front();
    EXPECT_TRUE(std::holds_alternative<transom::LocalContent>(g.origin)) << key;
    ASSERT_EQ(g.window_labels.size(), 1u) << key;
    EXPECT_EQ(g.window_labels.front().text(), "main");
    EXPECT_TRUE(g.webview_labels.empty());
    EXPECT_FALSE(g.scope_id.has_value());
  }
  EXPECT_EQ(keys, fixture()["grants"].get<std::vector<std::string>>());
  EXPECT_TRUE(rules.denied_commands.empty());
  EXPECT_TRUE(rules.command_scopes.empty());
  EXPECT_TRUE(rules.global_scopes.empty());
  // The grant-free path for the authority's own commands is switched off.
  EXPECT_FALSE(rules.own_commands_need_grant);
}

// The grants are what the default sets of "core" and "updater" reach in the catalog.
TEST(GeneratedRules, FollowFromTheCatalog) {
  const PermissionCatalog& catalog = authority().catalog();
  std::vector<std::string> reached;
  // Turns an entry's default set into keys of the form "plugin:<name>|<command>". The name drops a
  // leading "core:" (five characters), so "core:app" with the command version gives
  // "plugin:app|version". Only allowed commands are taken.
  auto take_set = [&](const std::string& entry_key) {
    const auto* entry = catalog.find(entry_key);
    const std::string plugin = entry_key.starts_with("core:") ? entry_key.substr(5) : entry_key;
    for (const auto& id : entry->default_set->entries)
      for (const auto& command : entry->rules.find(id)->allowed_commands) reached.push_back("plugin:" + plugin + "|" + command);
  };
  // Each item of core's default set names another entry's default set and is expanded through that
  // entry. The updater's default set is then added.
  for (const auto& ref : catalog.find("core")->default_set->entries) take_set(ref.substr(0, ref.rfind(':')));
  take_set("updater");
  // The granted keys are read in the rules' iteration order, so the reached keys are sorted to
  // compare with them. A command reached twice would stay duplicated and fail the comparison.
  std::sort(reached.begin(), reached.end());
  std::vector<std::string> granted;
  for (const auto& [key, grants] : authority().rules().allowed_commands) granted.push_back(key);
  EXPECT_EQ(reached, granted);
}

// counting_compiler is handed over by address as a plain function, which carries no state of its
// own. Its call count and failure point therefore live here, and each case resets both.
int compile_calls = 0;
int fail_at_call = 0;
std::expected<transom::LabelPattern, std::string> counting_compiler(std::string_view text) {
  // The count is raised before the check, so the first call is 1. A fail_at_call of 0 never
  // matches and every pattern compiles.
  if (++compile_calls == fail_at_call) return std::unexpected(std::string("pattern refused"));
  return transom::new_label_pattern(text);
}

TEST(GeneratedRules, EachGrantCompilesItsPatternAndTheFirstFailureStopsTheBuild) {
  // Without a failure, 96 grants make 96 calls. A failure at call 1 ends the build after one call.
  // A failure at the 96th call still fails the whole build even though 95 patterns compiled.
  const std::pair<int, int> cases[] = {{0, 96}, {1, 1}, {96, 96}};  // fail at call -> calls made
  for (const auto& [fail_at, calls] : cases) {
    compile_calls = 0;
    fail_at_call = fail_at;
    auto made = brimvale::generated::make_command_authority(&counting_compiler);
    EXPECT_EQ(compile_calls, calls) << fail_at;
    if (fail_at == 0) {
      ASSERT_TRUE(made.has_value());
      EXPECT_EQ(made->rules().allowed_commands.size(), 96u);
      // Thirteen catalog entries match the count the emitter test reads from the same permission
      // files.
      EXPECT_EQ(made->catalog().size(), 13u);
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), "pattern refused");
    }
  }
}

}  // namespace
