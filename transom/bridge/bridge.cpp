// The page-script bridge: the bridge key, the page scripts, and the decision on each call (see
// transom/bridge.hpp for the whole road of a call).
#include "transom/bridge.hpp"

#include <cstdio>
#include <string.h>  // explicit_bzero

#include "transom/application.hpp"
#include "transom/context.hpp"
#include "transom/page_call.hpp"
#include "transom/platform/random_bytes.hpp"
#include "page_text.hpp"

namespace transom::bridge {
namespace {

// 32 random bytes, written by random_hex as 64 hex characters.
constexpr std::size_t kBridgeKeyBytes = 32;

InvokeResult refused(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

// Overwrites a text that held the bridge key, in a way the compiler keeps.
void wipe(std::string& text) {
  // explicit_bzero is a call the compiler may not remove as a dead store, unlike a plain overwrite
  // before clear().
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

// Two lowercase hex characters per byte, high half first: the byte 0xA5 gives "a5".
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  platform::fill_random_bytes(raw);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string make_bridge_key() { return random_hex(kBridgeKeyBytes); }

namespace {

// What both worlds' scripts need: the bounds, their errors and the byte count of a text as UTF-8
// (JavaScript counts UTF-16 units; stops early once over `limit`).
std::string bounds_script() {
  // literal turns each message into a quoted JavaScript string through JSON, so both scripts
  // report the same texts as over_bounds. utf8Bytes returns text.length at once when it is over
  // the limit, since each UTF-16 unit needs at least one UTF-8 byte. Each surrogate unit counts 2,
  // so a pair counts 4.
  const auto literal = [](const std::string& text) { return nlohmann::json(text).dump(); };
  return "var MAX_BYTES = " + std::to_string(MAX_CALL_BYTES) + ", MAX_DEPTH = " + std::to_string(MAX_ARGS_DEPTH) +
         ", MAX_WAITING = " + std::to_string(MAX_WAITING_CALLS) + ";\n  var TOO_LARGE = " +
         literal(call_too_large_message()) + ", TOO_DEEP = " + literal(args_too_deep_message()) +
         ", TOO_MANY = " + literal(too_many_waiting_message()) + ";\n" + R"JS(
  function utf8Bytes(text, limit) {
    if (text.length > limit) return text.length;
    var n = 0;
    for (var i = 0; i < text.length && n <= limit; i++) {
      var c = text.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xd800 && c < 0xe000) ? 2 : 3;
    }
    return n;
  }
  var channel = document;
)JS";
}

}  // namespace

// Defines window.__TRANSOM__.invoke once per page world. Each call gets the next id and is refused
// locally when its JSON text is over MAX_BYTES or when MAX_WAITING calls are pending. Otherwise it
// is sent as a "transom:invoke" event, or queued until the bridge world's script sends
// "transom:ready". Answers are matched by id; a "dropped" answer removes the pending entry without
// settling the promise.
std::string page_api_script() {
  return R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TRANSOM__')) return;
  )JS" + bounds_script() + R"JS(
  var pending = new Map();
  var next = 0;
  // Whether the bridge world's script listens: it answers "transom:hello" at once with
  // "transom:ready" when it does. The shell's scripts of the two worlds run at document start in
  // either order, and document.open() erases every listener of the document; the bridge world's
  // script runs again when the rewritten document gets its element, and says so. Calls wait
  // until it listens.
  var listening = false;
  var queued = [];
  function send(detail) { channel.dispatchEvent(new CustomEvent('transom:invoke', { detail: detail })); }
  function onReady() {
    listening = true;
    queued.splice(0).forEach(send);
  }
  function onAnswer(event) {
    var answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    var waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.dropped === true) return;  // the shell dropped it: never answered
    if (answer.ok === true) waiting.resolve(answer.value); else waiting.reject(answer.error);
  }
  // Adding the same listener again does nothing; after a rewrite it is back.
  function attach() {
    channel.addEventListener('transom:ready', onReady);
    channel.addEventListener('transom:answer', onAnswer);
    listening = false;
    channel.dispatchEvent(new CustomEvent('transom:hello'));
  }
  attach();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      var detail = JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args });
      if (utf8Bytes(detail, MAX_BYTES) > MAX_BYTES) return reject(TOO_LARGE);
      if (pending.size >= MAX_WAITING) return reject(TOO_MANY);
      pending.set(id, { resolve: resolve, reject: reject });
      attach();
      if (listening) send(detail); else queued.push(detail);
    });
  }
  Object.defineProperty(window, '__TRANSOM__', {
    value: Object.freeze({ invoke: invoke }), writable: false, enumerable: false, configurable: false });
})();)JS";
}

// configurable lets all_frames_script delete the property once it has read the key.
std::string top_frame_script(std::string_view bridge_key) {
  // The key is hex: nothing in it needs escaping.
  return "Object.defineProperty(globalThis, '__transomBridgeKey', {value: '" + std::string(bridge_key) +
         "', configurable: true});";
}

// Runs in the bridge world of every frame. It reads the key and deletes the global, then checks
// each "transom:invoke" event's id prefix, pending count, byte size and nesting depth before
// parsing it. It wraps the call with the key, the frame kind and the document address, posts it to
// the native handler, and sends the reply back as "transom:answer". An unusable reply or a failed
// post is answered as dropped. Depth is tested at MAX_DEPTH + 1 because the arguments sit inside
// the call's object.
std::string all_frames_script() {
  return R"JS((function () {
  'use strict';
  var key = typeof globalThis.__transomBridgeKey === 'string' ? globalThis.__transomBridgeKey : '';
  delete globalThis.__transomBridgeKey;
  var url = String(location.href);
  var top = window.top === window;
  var parse = JSON.parse, stringify = JSON.stringify;
  )JS" + bounds_script() + R"JS(
  // Whether arrays and objects nest deeper than `limit` in a JSON text, without parsing it.
  function nestsDeeper(text, limit) {
    var depth = 0, inString = false;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (inString) {
        if (c === 92) i++; else if (c === 34) inString = false;
      } else if (c === 34) {
        inString = true;
      } else if (c === 91 || c === 123) {
        if (++depth > limit) return true;
      } else if ((c === 93 || c === 125) && depth > 0) {
        depth--;
      }
    }
    return false;
  }
  // Calls posted and not yet answered, of this document: kept on the world's global object, which
  // outlives a rewrite of the document (this script then runs again).
  var state = globalThis.__transomBridgeState;
  if (!state) Object.defineProperty(globalThis, '__transomBridgeState', { value: state = { waiting: 0 } });
  function answer(id, envelope) {
    envelope.id = id;
    channel.dispatchEvent(new CustomEvent('transom:answer', { detail: stringify(envelope) }));
  }
  function refuse(id, error) { answer(id, { ok: false, error: error }); }
  channel.addEventListener('transom:invoke', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    // The page API's calls begin with their id: a call over a bound is refused before it is read.
    var head = /^\{"id":(\d{1,15}),/.exec(detail.slice(0, 32));
    if (!head) return;
    var id = Number(head[1]);
    if (state.waiting >= MAX_WAITING) return refuse(id, TOO_MANY);
    if (utf8Bytes(detail, MAX_BYTES) > MAX_BYTES) return refuse(id, TOO_LARGE);
    if (nestsDeeper(detail, MAX_DEPTH + 1)) return refuse(id, TOO_DEEP);
    var call, message;
    try {
      call = parse(detail);
      if (call === null || typeof call !== 'object' || call.id !== id || typeof call.cmd !== 'string') return;
      message = stringify({ key: key, top: top, url: url, cmd: call.cmd, args: call.args === undefined ? {} : call.args });
    } catch (e) {
      return refuse(id, String(e));
    }
    if (utf8Bytes(message, MAX_BYTES) > MAX_BYTES) return refuse(id, TOO_LARGE);
    state.waiting++;
    window.webkit.messageHandlers.transom.postMessage(message).then(function (reply) {
      state.waiting--;
      var envelope;
      try { envelope = typeof reply === 'string' ? parse(reply) : null; } catch (e) { envelope = null; }
      answer(id, envelope !== null && typeof envelope === 'object' ? envelope : { dropped: true });
    }, function () {
      state.waiting--;
      answer(id, { dropped: true });
    });
  });
  var announce = function () { channel.dispatchEvent(new CustomEvent('transom:ready')); };
  channel.addEventListener('transom:hello', announce);
  announce();
})();)JS";
}

// bounds_script builds these same texts into the scripts, so a refusal reads the same wherever it
// happens.
std::string call_too_large_message() { return "the call is larger than " + std::to_string(MAX_CALL_BYTES) + " bytes"; }
std::string args_too_deep_message() {
  return "the call's arguments nest deeper than " + std::to_string(MAX_ARGS_DEPTH) + " levels";
}
std::string too_many_waiting_message() {
  return "more than " + std::to_string(MAX_WAITING_CALLS) + " calls waiting for an answer";
}

// Checked before parsing, so an oversize or too-deep text is refused without being read into JSON.
std::optional<std::string> over_bounds(std::string_view text) {
  if (text.size() > MAX_CALL_BYTES) return call_too_large_message();
  // The arguments sit one level down, in the message's object.
  if (nests_deeper_than(text, MAX_ARGS_DEPTH + 1)) return args_too_deep_message();
  return std::nullopt;
}

// Parses without exceptions, so an invalid text gives a discarded value that fails the object
// test. The order matters: the key is compared and wiped inside the parsed JSON before any other
// member is looked at, even when the message is later refused for an unknown member or a wrong
// type. A missing "args" becomes an empty object, like the scripts' default.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text, std::string_view bridge_key) {
  // A JSON text holds no raw NUL (the bridge world's script sends JSON.stringify's text, which
  // escapes it), and nlohmann's lexer would take one for the end of the input: what came after
  // it would go unread rather than refused.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("not a JSON object");
  // nlohmann's parser keeps its own stack: within the depth bound, nothing here recurses deeply.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::unexpected("not a JSON object");
  PageMessage m;
  // The key first: compared, then wiped, before anything else is read.
  if (auto key = j.find("key"); key != j.end() && key->is_string()) {
    // A reference into j, so wipe overwrites the copy held by j.
    auto& held = key->get_ref<std::string&>();
    m.keyed = same_key(held, bridge_key);
    wipe(held);
  } else {
    return std::unexpected("\"key\", \"url\" and \"cmd\" must be texts and \"top\" a boolean");
  }
  // Any member besides the five known ones fails, and this is checked before the types.
  for (const auto& [name, value] : j.items()) {
    if (name != "key" && name != "top" && name != "url" && name != "cmd" && name != "args") {
      return std::unexpected("unknown member \"" + shown(name) + "\"");
    }
  }
  const auto text_of = [&](const char* name) -> nlohmann::json* {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  auto* url = text_of("url");
  auto* cmd = text_of("cmd");
  auto top = j.find("top");
  if (!url || !cmd || top == j.end() || !top->is_boolean()) {
    return std::unexpected("\"key\", \"url\" and \"cmd\" must be texts and \"top\" a boolean");
  }
  m.top_frame = top->get<bool>();
  // Moved out of j, which is not used afterwards.
  m.document_url = std::move(url->get_ref<std::string&>());
  m.command = std::move(cmd->get_ref<std::string&>());
  auto args = j.find("args");
  m.args = args == j.end() ? nlohmann::json::object() : std::move(*args);
  return m;
}

// Passes the call to decide_page_call with the key only when it matched, the window's label twice,
// and the base address when the frontend is a Url. A dropped call becomes a Dropped outcome with a
// message, and a refused one becomes an error answer. An admitted call runs on its plug-in with
// the granted permissions. A plug-in that returns nothing is reported as an unknown command, and
// an exception becomes a refusal naming the command.
DispatchOutcome dispatch_call(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                              PageMessage call) {
  const std::string& label = window.label();  // the web view carries its window's label
  // A frontend given as an address is the application's base address.
  const auto& frontend = app.context().config.build.frontend;
  const Url* base = frontend ? std::get_if<Url>(&*frontend) : nullptr;
  // The key was compared when the message was read and is not kept: the decision is handed the
  // run's key when it matched, none when it did not.
  const PageCall page_call{call.keyed ? bridge_key : std::string_view(), call.top_frame,
                           call.document_url, call.command, label, label,
                           base ? std::string_view(base->str()) : std::string_view()};
  auto decision = decide_page_call(app.context().command_authority, bridge_key, page_call,
                                   [&app](std::string_view name) { return app.plugin(name) != nullptr; });
  if (std::holds_alternative<CallDropped>(decision)) {
    return Dropped{"transom: dropped a page call without the bridge key: \"" + shown(call.command) + "\" from " +
                   (call.top_frame ? "the top document " : "a frame's document ") + shown(call.document_url)};
  }
  if (auto* refusal = std::get_if<CallRefused>(&decision)) return refused(std::move(refusal->error));
  auto& admitted = std::get<CallAdmitted>(decision);
  // 5. the command
  Plugin* plugin = app.plugin(admitted.plugin);
  InvokeRequest request{std::string(admitted.command), std::move(call.args), label, label, call.document_url,
                        std::move(admitted.grants)};
  try {
    auto answer = plugin->invoke(app, window, request);
    if (!answer) return refused(command_not_found_message(admitted.command));
    return std::move(*answer);
  } catch (const std::exception& e) {
    return refused("command " + call.command + " failed: " + e.what());
  }
}

// Bounds come first and are answered as refusals, while a malformed message becomes Dropped.
// on_read sees the parsed call, with its key already wiped, before dispatch.
DispatchOutcome dispatch_page_message(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                                      std::string_view message, const std::function<void(const PageMessage&)>& on_read) {
  if (auto bound = over_bounds(message)) return refused(std::move(*bound));
  auto call = parse_page_message(message, bridge_key);
  if (!call) return Dropped{"transom: dropped a malformed page message: " + call.error()};
  if (on_read) on_read(*call);
  return dispatch_call(app, window, bridge_key, std::move(*call));
}

std::string encode_answer(const InvokeResult& result) {
  nlohmann::json envelope = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                   : nlohmann::json{{"ok", false}, {"error", result.error()}};
  // error_handler_t::replace writes invalid UTF-8 in any text as U+FFFD instead of throwing, so
  // every result can be encoded.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- channels -------------------------------------------------------------------------------------

std::string ChannelPlugin::open(std::string_view webview_label) {
  // Draws 16 random bytes (32 hex characters) until the id is not in use, and binds the channel to
  // the web view that opened it.
  std::lock_guard lock(mutex_);
  std::string id;
  do id = random_hex(16);
  while (channels_.contains(id));
  channels_.emplace(id, Channel{std::string(webview_label)});
  return id;
}

bool ChannelPlugin::send(std::string_view id, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  // false tells the sender that the channel is closed or unknown.
  if (it == channels_.end()) return false;
  it->second.queued.push_back(std::move(value));
  return true;
}

void ChannelPlugin::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  // Closing an unknown id does nothing.
  if (auto it = channels_.find(id); it != channels_.end()) channels_.erase(it);
}

std::optional<nlohmann::json> ChannelPlugin::fetch(std::string_view webview_label, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  // A fetch from another web view gets the same answer as an unknown id.
  if (it == channels_.end() || it->second.webview != webview_label) return std::nullopt;
  // Returns everything queued since the last fetch and leaves an empty array, so each value is
  // delivered once.
  return std::exchange(it->second.queued, nlohmann::json::array());
}

std::optional<InvokeResult> ChannelPlugin::invoke(const ApplicationHandle&, Window&, const InvokeRequest& request) {
  // Only "fetch" is handled here; returning nullopt for any other command lets dispatch_call
  // answer that the command is not found.
  if (request.command != "fetch") return std::nullopt;
  const auto id = request.args.is_object() ? request.args.find("id") : request.args.end();
  if (!request.args.is_object() || id == request.args.end() || !id->is_string()) {
    return refused("fetch: the argument \"id\" must be a channel id");
  }
  const std::string text = id->get<std::string>();
  auto data = fetch(request.webview_label, text);
  if (!data) return refused("channel " + shown(text) + " not found");
  return std::move(*data);
}

}  // namespace transom::bridge
