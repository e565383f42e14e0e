#pragma once
// The page-script bridge: how a page's script calls a command of the shell, and how the answer
// gets back to it.
//
// The page API (every frame, the page's own script world):
//
//   window.__TRANSOM__.invoke(command, args) -> Promise
//     command  the command key, "plugin:<plug-in>|<command>" ("plugin:window|title") or a
//              command of the program's own (no "plugin:" prefix)
//     args     a JSON-serialisable object (left out: {})
//   The promise resolves with the command's value, or is rejected with the error text
//   ("Command plugin:window|set_title not allowed by ACL", "plugin tray not found",
//   "Command activity_name not found", or the command's own error). A call that the shell drops
//   (see below) is never answered: its promise stays pending.
//   window.__TRANSOM__ is read-only and cannot be replaced by the page.
//
// How a call travels. The page API dispatches a "transom:invoke" event on its document carrying
// the call as JSON text. In each frame, a script of the shell's own isolated script world
// ("transom-bridge") listens for it; pages cannot reach that world's variables, prototypes or its
// message handler. It posts the call to the shell's script message handler with reply ("transom",
// registered in that world only) together with what it captured itself when the document started,
// before any script of the page ran:
//   url  the document's own address (location.href at document start): the address of the
//        document that makes the call, not the web view's current address, which changes as soon
//        as a navigation starts and names the top page for a call from a frame; the page cannot
//        change it afterwards (history.pushState moves location, not the captured value);
//   top  whether the document is the top frame's;
//   key  the bridge key, which only the top frame's isolated world is given (a script injected
//        into the top frame only); frames have none.
// The shell's answer, an envelope {"ok": true, "value": ...} or {"ok": false, "error": ...}, comes
// back as the reply to that message; the isolated script passes it to the page as a
// "transom:answer" event, and the page API settles the promise of that call (a dropped call's
// "transom:answer" says only that it was dropped: the page API forgets it, unsettled). The
// shell's scripts of the two worlds run at document start in no fixed order, so the page API
// holds calls back until the isolated script has announced itself ("transom:ready", also sent in
// answer to the page API's "transom:hello").
//
// Bounds. A call is refused at once, never queued, with one of these errors, when it is over a
// bound: its message is larger than MAX_CALL_BYTES bytes of UTF-8 ("the call is larger than
// 262144 bytes"); its arguments nest arrays and objects deeper than MAX_ARGS_DEPTH levels ("the
// call's arguments nest deeper than 127 levels"); or its document has MAX_WAITING_CALLS calls
// waiting for an answer already ("more than 64 calls waiting for an answer"). The page API checks
// the first and the last, the bridge world's script all three before it posts (a page can skip
// the page API and send its own events), and the shell the first two again on the message as
// posted, before it parses it.
//
// A document rewritten by document.open() keeps a working page API: the rewrite erases every
// listener of the document, and the bridge world's script runs again when the new document
// element arrives; the page API puts its own listeners back and asks whether the bridge world
// listens ("transom:hello") before each call, holding the call back until it does. The count of
// waiting calls outlives the rewrite.
//
// The decision, on the main thread (dispatch_page_message): first the bounds above, on the
// message text, before it is read; then the message is read, and the bridge key it carried is
// compared and wiped at once, not kept. Then decide_page_call (transom/page_call.hpp)
// takes the bridge key, the origin (with the frontend as the base address when it is an address),
// the access decision and the plug-in; a dropped call gets one line on the error stream and no
// answer; an admitted one goes to Plugin::invoke with its grants, and a command the plug-in does
// not know answers "Command <command> not found". The web view of a window carries the window's label.
//
// The bridge key: 32 bytes from the system's secure random source (fill_random_bytes), made once per run,
// written only into the top frame's isolated world, never logged.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "transom/acl.hpp"
#include "transom/plugin.hpp"

namespace transom {
class ApplicationHandle;
}

namespace transom::bridge {

inline constexpr std::string_view SCRIPT_WORLD = "transom-bridge";
inline constexpr std::string_view MESSAGE_HANDLER = "transom";

// `bytes` bytes of the system's secure random source, as lower-case hex. Ends the process if the
// system has no such source.
std::string random_hex(std::size_t bytes);

// A fresh bridge key for this run.
std::string make_bridge_key();

// The page API, for the page's own world in every frame.
std::string page_api_script();
// The isolated world's script for the top frame only: it hands `bridge_key` to the next one.
std::string top_frame_script(std::string_view bridge_key);
// The isolated world's script for every frame: captures the document, forwards calls, passes
// answers back. Runs after top_frame_script.
std::string all_frames_script();

inline constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 18;
inline constexpr std::size_t MAX_ARGS_DEPTH = 127;
inline constexpr std::size_t MAX_WAITING_CALLS = 64;
// The errors of a call over a bound.
std::string call_too_large_message();
std::string args_too_deep_message();
std::string too_many_waiting_message();

// The first bound that the message text `text` is over, as its error; nothing when it is within
// them. Reads the text once, without recursion.
std::optional<std::string> over_bounds(std::string_view text);

// One message as the isolated world posts it, read. The bridge key it carried is not kept: only
// whether it was this run's.
struct PageMessage {
  bool keyed = false;  // carried `bridge_key`
  bool top_frame = false;
  std::string document_url;
  std::string command;
  nlohmann::json args;
};
// Reads a message that is within the bounds (over_bounds).
std::expected<PageMessage, std::string> parse_page_message(std::string_view text, std::string_view bridge_key);

// A call that gets no answer; `line` is what goes to the error stream.
struct Dropped {
  std::string line;
};
using DispatchOutcome = std::variant<Dropped, InvokeResult>;

// The whole road above, past the bounds, for one call from `window`'s web view; its arguments
// are handed on to the command. Main thread only.
DispatchOutcome dispatch_call(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                              PageMessage call);
// The whole road for a message as posted; a malformed one is dropped.
// `on_read`, when given, sees the call as read, before it is decided (the run's trace).
DispatchOutcome dispatch_page_message(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                                      std::string_view message,
                                      const std::function<void(const PageMessage&)>& on_read = {});

// The reply envelope of an answer.
std::string encode_answer(const InvokeResult& result);

// ---- channels -------------------------------------------------------------------------------------

// The bridge's channels: a command that has more to hand over than one answer opens a channel for
// the calling web view and sends data to it; the page takes what has arrived with
// CHANNEL_FETCH_COMMAND ("plugin:__transom_channel__|fetch") {"id": <channel id>}, which runs on every page without a grant.
// Channel ids are 16 random bytes in hex, and an id is valid only for the web view that it was made
// for: fetched from any other, or unknown, it answers "channel <id> not found".
class ChannelPlugin final : public Plugin {
 public:
  static constexpr std::string_view NAME = CHANNEL_PLUGIN_NAME;
  std::string_view name() const override { return NAME; }
  std::optional<InvokeResult> invoke(const ApplicationHandle& app, Window& window, const InvokeRequest& request) override;

  // A new channel for the web view labelled `webview_label`; returns its id. Any thread.
  std::string open(std::string_view webview_label);
  // Queues `value` on the channel; false when it does not exist (closed). Any thread.
  bool send(std::string_view id, nlohmann::json value);
  void close(std::string_view id);
  // What has arrived on the channel since the last fetch, in order, for the web view
  // `webview_label`; nothing when the channel is unknown or belongs to another web view.
  std::optional<nlohmann::json> fetch(std::string_view webview_label, std::string_view id);

 private:
  struct Channel {
    std::string webview;
    nlohmann::json queued = nlohmann::json::array();
  };
  std::mutex mutex_;
  std::map<std::string, Channel, std::less<>> channels_;
};

}  // namespace transom::bridge
