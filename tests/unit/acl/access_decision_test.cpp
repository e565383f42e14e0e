/*
 * Tests how the bridge decides a page's command call, against the program's generated authority
 * and against a rule set built in the test. answer() follows the bridge's path. decide_page_call
 * drops the call, refuses it with an error text, or admits it. An admitted call is then looked up
 * in a directory of plug-ins and commands derived from the authority's catalog, giving a "not
 * found" message or "runs". The tables fix the exact strings for local and remote pages, label
 * mismatches and altered keys.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

#include "generated_authority.hpp"
#include "transom/page_call.hpp"

namespace {

using transom::CallOrigin;

const transom::CommandAuthority& authority() { return generated_authority(); }

// The shell of this system: the core plug-ins but tray, the program's three page-facing plug-ins,
// and the bridge's channel. Each handles the commands of its catalog entry but the ones it lacks.
using Directory = std::map<std::string, std::set<std::string>, std::less<>>;
// The directory is built once. "core" and "core:tray" are skipped, which gives "plugin tray not
// found". The first five characters, "core:", are cut from the other core keys, so "core:window"
// becomes "window". Commands in `lacking` are left out, which gives "Command activity_name not
// found". The channel plug-in gets only its fetch command. The transparent std::less<> lets
// contains and find take a string_view.
const Directory& directory() {
  static const Directory d = [] {
    const std::set<std::string> lacking = {"internal_toggle_devtools", "activity_name", "scene_identifier",
                                           "set_badge_label"};
    Directory dir;
    for (const auto& [key, entry] : authority().catalog()) {
      if (key == "core" || key == "core:tray") continue;
      auto& commands = dir[key.starts_with("core:") ? key.substr(5) : key];
      for (const auto& [id, rule] : entry.rules)
        for (const auto& c : rule.allowed_commands)
          if (!lacking.contains(c)) commands.insert(c);
    }
    dir[std::string(transom::CHANNEL_PLUGIN_NAME)] = {std::string(transom::CHANNEL_FETCH_NAME)};
    return dir;
  }();
  return d;
}

// The call carries the same key that decide_page_call expects, so no case here turns on the key.
constexpr std::string_view kBridgeKey = "0123456789abcdef";
constexpr const char* kLocalPage = "transom://localhost/index.html";
constexpr const char* kRemotePage = "https://app.brimvale.example/";

// The road the bridge takes, with the plug-ins of the directory standing in for the shell's: the
// decision, then the plug-in's own answer to a command it lacks.
transom::CallDecision decide(std::string_view page, const char* window, const char* webview, std::string_view key) {
  const transom::PageCall call{kBridgeKey, true, page, key, window, webview};
  // The lambda reports a plug-in as present only if the directory has it. A local page asking for
  // "plugin:tray|new" gets "plugin tray not found", while a remote page gets the ACL refusal, so
  // the grant check comes before the plug-in check.
  return transom::decide_page_call(authority(), kBridgeKey, call,
                                   [](std::string_view plugin) { return directory().contains(plugin); });
}

std::string answer(std::string_view page, const char* window, const char* webview, std::string_view key) {
  auto decision = decide(page, window, webview, key);
  if (std::holds_alternative<transom::CallDropped>(decision)) return "dropped";
  if (auto* refusal = std::get_if<transom::CallRefused>(&decision)) return refusal->error;
  const auto& admitted = std::get<transom::CallAdmitted>(decision);
  const auto plugin = directory().find(admitted.plugin);
  // find is not checked against end() because decide_page_call admits only plug-ins the lambda
  // reported present. A missing command is reported by its bare name, as in "Command activity_name
  // not found". An ACL refusal instead quotes the full key.
  if (!plugin->second.contains(std::string(admitted.command))) return transom::command_not_found_message(admitted.command);
  return "runs";
}

struct Case {
  bool local;
  const char* window;
  const char* webview;
  const char* key;
  const char* answer;
};

// Altered forms of a granted key, such as "plugin:core:window" or a capital letter, are refused
// rather than mapped. Without "plugin:", a local page gets "not found" because the program
// registers no commands of its own, but a remote page is refused by the ACL first.
TEST(AccessDecision, AnswersEveryKindOfCall) {
  const Case cases[] = {
      // granted
      {true, "main", "main", "plugin:window|title", "runs"},
      {true, "main", "main", "plugin:app|version", "runs"},
      {true, "main", "main", "plugin:app|transom_version", "runs"},
      {true, "main", "main", "plugin:updater|download_and_install", "runs"},
      {true, "main", "main", "plugin:webview|webview_size", "runs"},
      {true, "main", "other", "plugin:window|title", "runs"},
      // not granted
      {true, "main", "main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {true, "main", "main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {true, "main", "main", "plugin:app|exit", "Command plugin:app|exit not allowed by ACL"},
      {true, "main", "main", "plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {true, "main", "main", "plugin:window-state|filename", "Command plugin:window-state|filename not allowed by ACL"},
      {true, "main", "main", "plugin:webview|webview_close", "Command plugin:webview|webview_close not allowed by ACL"},
      {true, "main", "main", "plugin:window|set_badge_label", "Command plugin:window|set_badge_label not allowed by ACL"},
      // the key in another form
      {true, "main", "main", "plugin:core:window|title", "Command plugin:core:window|title not allowed by ACL"},
      {true, "main", "main", "plugin:Window|title", "Command plugin:Window|title not allowed by ACL"},
      {true, "main", "main", "plugin:window|Title", "Command plugin:window|Title not allowed by ACL"},
      // without "plugin:": a command of the program's own, which registers none
      {true, "main", "main", "window|title", "Command window|title not found"},
      {true, "other", "main", "window|title", "Command window|title not found"},
      {true, "main", "main", "PLUGIN:window|title", "Command PLUGIN:window|title not found"},
      // granted, but the shell lacks the plug-in or the command
      {true, "main", "main", "plugin:tray|new", "plugin tray not found"},
      {true, "main", "main", "plugin:tray|set_show_menu_on_left_click", "plugin tray not found"},
      {true, "main", "main", "plugin:webview|internal_toggle_devtools", "Command internal_toggle_devtools not found"},
      {true, "main", "main", "plugin:window|activity_name", "Command activity_name not found"},
      {true, "main", "main", "plugin:window|scene_identifier", "Command scene_identifier not found"},
      // a window other than "main", even with a web view labelled "main"
      {true, "other", "main", "plugin:window|title", "Command plugin:window|title not allowed by ACL"},
      {true, "other", "other", "plugin:tray|new", "Command plugin:tray|new not allowed by ACL"},
      // the remote web application: refused everything
      {false, "main", "main", "plugin:window|title", "Command plugin:window|title not allowed by ACL"},
      {false, "main", "main", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
      {false, "main", "main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {false, "main", "main", "window|title", "Command window|title not allowed by ACL"},
      {false, "main", "main", "plugin:tray|new", "Command plugin:tray|new not allowed by ACL"},
      {false, "main", "main", "plugin:webview|internal_toggle_devtools",
       "Command plugin:webview|internal_toggle_devtools not allowed by ACL"},
      {false, "main", "main", "plugin:window|activity_name", "Command plugin:window|activity_name not allowed by ACL"},
      {false, "main", "main", "plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      // the channel-data fetch runs on every page
      {false, "main", "main", "plugin:__transom_channel__|fetch", "runs"},
      {true, "other", "other", "plugin:__transom_channel__|fetch", "runs"},
  };
  // A failure message names the origin, both labels and the key, so the failing row can be told
  // apart.
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.local ? kLocalPage : kRemotePage, c.window, c.webview, c.key), c.answer)
        << (c.local ? "local " : "remote ") << c.window << "/" << c.webview << " " << c.key;
}

TEST(AccessDecision, PassageCarriesTheMatchingGrants) {
  const auto decision = decide(kLocalPage, "main", "main", "plugin:window|title");
  const auto* admitted = std::get_if<transom::CallAdmitted>(&decision);
  ASSERT_NE(admitted, nullptr);
  EXPECT_EQ(admitted->plugin, "window");
  EXPECT_EQ(admitted->command, "title");
  ASSERT_EQ(admitted->grants.size(), 1u);
  // The pointers are compared by address, so an admitted call must point at the grant stored in
  // the authority's rules for that key.
  EXPECT_EQ(admitted->grants.front(), &authority().rules().allowed_commands.find("plugin:window|title")->front());
}

// Each label is parsed into a pattern and dereferenced, so the labels given here must be valid
// patterns. A grant with no window labels can still match through its web-view labels.
transom::CommandGrant grant(transom::GrantOrigin origin, std::vector<const char*> windows,
                            std::vector<const char*> webviews = {}) {
  transom::CommandGrant g{std::move(origin), {}, {}, std::nullopt};
  for (auto w : windows) g.window_labels.push_back(*transom::new_label_pattern(w));
  for (auto w : webviews) g.webview_labels.push_back(*transom::new_label_pattern(w));
  return g;
}

TEST(AccessDecision, RemoteGrantsDenialsWebViewLabelsAndTheOwnCommandsFlag) {
  transom::AccessRules rules;
  transom::GrantList a, b, c, denied_b;
  a.push_back(grant(transom::RemoteContent{*transom::new_url_pattern("https://app.example/*")}, {"main"}));
  b.push_back(grant(transom::LocalContent{}, {"main"}));
  c.push_back(grant(transom::LocalContent{}, {}, {"panel-*"}));
  denied_b.push_back(grant(transom::LocalContent{}, {"elsewhere"}));
  rules.allowed_commands.insert("plugin:x|a", std::move(a));
  rules.allowed_commands.insert("plugin:x|b", std::move(b));
  rules.allowed_commands.insert("plugin:x|c", std::move(c));
  rules.denied_commands.insert("plugin:x|b", std::move(denied_b));
  rules.own_commands_need_grant = true;
  const auto authority = transom::new_command_authority({}, std::move(rules));

  const CallOrigin local = CallOrigin::local();
  struct Row {
    CallOrigin origin;
    const char* window;
    const char* webview;
    const char* key;
    bool runs;
  };
  const Row rows[] = {
      {CallOrigin::remote("https://app.example/page"), "main", "main", "plugin:x|a", true},
      {CallOrigin::remote("https://app.example.evil/"), "main", "main", "plugin:x|a", false},
      {CallOrigin::remote("https://app.example/page"), "other", "other", "plugin:x|a", false},
      {local, "main", "main", "plugin:x|a", false},  // a local call never uses a remote grant
      {local, "main", "main", "plugin:x|b", false},  // the denial wins whatever its labels
      {local, "w", "panel-1", "plugin:x|c", true},   // the web-view label suffices
      {local, "main", "main", "plugin:x|c", false},
      {local, "main", "main", "own_command", false},  // the flag makes own commands need a grant
  };
  for (const auto& r : rows) {
    // check returns a value when the call may run. Otherwise its error is the refusal text, which
    // is the same wording for every kind of refusal here.
    auto decided = authority.check(r.key, r.window, r.webview, r.origin);
    EXPECT_EQ(decided.has_value(), r.runs) << r.origin.url() << " " << r.window << "/" << r.webview << " " << r.key;
    if (!decided) {
      EXPECT_EQ(decided.error(), std::string("Command ") + r.key + " not allowed by ACL");
    }
  }
}

}  // namespace
