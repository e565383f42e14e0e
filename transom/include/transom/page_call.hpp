#pragma once
// The road of one page call, as pure logic: the bridge key, the calling document's origin, the
// access decision, the plug-in. The bridge's dispatch runs it for every call and then hands the
// admitted call to the plug-in's handler; the access-decision tests run the same function.
//
// Command keys: "plugin:" + plug-in name + "|" + command name, e.g. "plugin:window|title". Keys
// without the "plugin:" prefix name commands of the program's own (it registers none).
//
// The steps, the first refusal being the answer:
//   1. the bridge key: a call without this run's key, or not from the top frame, is dropped
//      (no answer at all);
//   2. classify_origin(the calling document's own address, the application's base address);
//   3. CommandAuthority::check           -> "Command <key> not allowed by ACL"
//   4. the plug-in by name               -> "plugin <plug-in> not found"; a command of the
//                                           program's own -> "Command <key> not found"
//   5. (the caller) the plug-in's handler with the grants; a command it does not know
//                                        -> "Command <command> not found"
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "transom/acl.hpp"

namespace transom {

// A command key taken apart: a plug-in command ("plugin:window|title" -> "window", "title"), or a
// command of the program's own (plugin empty, command = the whole key).
struct CommandTarget {
  bool is_plugin = false;
  std::string_view plugin;
  std::string_view command;
};
CommandTarget split_command_key(std::string_view command_key);

std::string not_allowed_message(std::string_view command_key);   // "Command {} not allowed by ACL"
std::string plugin_not_found_message(std::string_view plugin);   // "plugin {} not found"
std::string command_not_found_message(std::string_view command); // "Command {} not found"

// Whether `key` is `bridge_key` (never when that is empty), in the same time wherever they differ.
bool same_key(std::string_view key, std::string_view bridge_key);

// One call as the page's document sent it, with the labels of the window and web view it came from.
struct PageCall {
  std::string_view key;           // the bridge key the document had; empty: none
  bool top_frame = false;
  std::string_view document_url;  // the calling document's own address
  std::string_view command_key;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view base_address;  // the frontend when it is an address; empty: none
};

// Step 1 failed: the call gets no answer.
struct CallDropped {};
// Steps 3 or 4 refused: the answer is this error text.
struct CallRefused {
  std::string error;
};
// Through: the plug-in and command to run (views into the call's command key), and the grants the
// command may read its scopes from.
struct CallAdmitted {
  std::string_view plugin;
  std::string_view command;
  GrantMatch grants;
};
using CallDecision = std::variant<CallDropped, CallRefused, CallAdmitted>;

// Steps 1 to 4 for `call`; `has_plugin` says whether the shell has a plug-in of that name. The key
// comparison takes the same time wherever the keys differ.
CallDecision decide_page_call(const CommandAuthority& authority, std::string_view bridge_key, const PageCall& call,
                              const std::function<bool(std::string_view plugin)>& has_plugin);

}  // namespace transom
