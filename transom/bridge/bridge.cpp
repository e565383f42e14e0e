// The page-script bridge: the bridge key, the page scripts, and the decision on each call (see
// transom/bridge.hpp for the whole road of a call).
#include "transom/bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transom/application.hpp"
#include "transom/context.hpp"

namespace transom::bridge {
namespace {

constexpr std::size_t kBridgeKeyBytes = 32;
constexpr std::size_t kShownTextLimit = 200;

// A text from a page, fit for one line of the error stream: control bytes and quotes escaped,
// long texts cut.
std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, kShownTextLimit)) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kShownTextLimit) out += "...";
  return out;
}

// Compares without stopping at the first difference, so that timing tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

InvokeResult refused(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "transom: the system's secure random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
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

std::string page_api_script() {
  return R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TRANSOM__')) return;
  var doc = document;
  var pending = new Map();
  var next = 0;
  // Calls wait until the bridge world's script has said that it listens: the shell's scripts of
  // the two worlds run at document start in either order.
  var ready = false;
  var queued = [];
  function send(detail) { doc.dispatchEvent(new CustomEvent('transom:invoke', { detail: detail })); }
  doc.addEventListener('transom:ready', function () {
    if (ready) return;
    ready = true;
    queued.splice(0).forEach(send);
  });
  doc.dispatchEvent(new CustomEvent('transom:hello'));
  doc.addEventListener('transom:answer', function (event) {
    var answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    var waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok === true) waiting.resolve(answer.value); else waiting.reject(answer.error);
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      var detail = JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args });
      pending.set(id, { resolve: resolve, reject: reject });
      if (ready) send(detail); else queued.push(detail);
    });
  }
  Object.defineProperty(window, '__TRANSOM__', {
    value: Object.freeze({ invoke: invoke }), writable: false, enumerable: false, configurable: false });
})();)JS";
}

std::string top_frame_script(std::string_view bridge_key) {
  // The key is hex: nothing in it needs escaping.
  return "Object.defineProperty(globalThis, '__transomBridgeKey', {value: '" + std::string(bridge_key) +
         "', configurable: true});";
}

std::string all_frames_script() {
  return R"JS((function () {
  'use strict';
  var key = typeof globalThis.__transomBridgeKey === 'string' ? globalThis.__transomBridgeKey : '';
  delete globalThis.__transomBridgeKey;
  var url = String(location.href);
  var top = window.top === window;
  var doc = document;
  var parse = JSON.parse, stringify = JSON.stringify;
  doc.addEventListener('transom:invoke', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var call;
    try { call = parse(detail); } catch (e) { return; }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'number' || typeof call.cmd !== 'string') return;
    var id = call.id;
    var message = stringify({ key: key, top: top, url: url, cmd: call.cmd, args: call.args === undefined ? {} : call.args });
    window.webkit.messageHandlers.transom.postMessage(message).then(function (reply) {
      if (typeof reply !== 'string') return;  // dropped: no answer
      var answer;
      try { answer = parse(reply); } catch (e) { return; }
      answer.id = id;
      doc.dispatchEvent(new CustomEvent('transom:answer', { detail: stringify(answer) }));
    }, function () {});
  });
  var announce = function () { doc.dispatchEvent(new CustomEvent('transom:ready')); };
  doc.addEventListener('transom:hello', announce);
  announce();
})();)JS";
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::unexpected("not a JSON object");
  for (const auto& [name, value] : j.items()) {
    if (name != "key" && name != "top" && name != "url" && name != "cmd" && name != "args") {
      return std::unexpected("unknown member \"" + shown(name) + "\"");
    }
  }
  const auto text_of = [&](const char* name) -> const nlohmann::json* {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* key = text_of("key");
  const auto* url = text_of("url");
  const auto* cmd = text_of("cmd");
  auto top = j.find("top");
  if (!key || !url || !cmd || top == j.end() || !top->is_boolean()) {
    return std::unexpected("\"key\", \"url\" and \"cmd\" must be texts and \"top\" a boolean");
  }
  PageMessage m;
  m.key = key->get<std::string>();
  m.top_frame = top->get<bool>();
  m.document_url = url->get<std::string>();
  m.command = cmd->get<std::string>();
  auto args = j.find("args");
  m.args = args == j.end() ? nlohmann::json::object() : *args;
  return m;
}

DispatchOutcome dispatch_call(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                              const PageMessage& call) {
  // 1. the bridge key: only the top frame's document has it
  if (!call.top_frame || !same_key(call.key, bridge_key)) {
    return Dropped{"transom: dropped a page call without the bridge key: \"" + shown(call.command) + "\" from " +
                   (call.top_frame ? "the top document " : "a frame's document ") + shown(call.document_url)};
  }
  // 2. the calling document's origin
  const CallOrigin origin = classify_origin(call.document_url);
  // 3. the gate
  const std::string& label = window.label();  // the web view carries its window's label
  auto grants = app.context().command_authority.check(call.command, label, label, origin);
  if (!grants) return refused(std::move(grants.error()));
  // 4. the plug-in
  const CommandTarget target = split_command_key(call.command);
  if (!target.is_plugin) return refused(command_not_found_message(call.command));
  Plugin* plugin = app.plugin(target.plugin);
  if (plugin == nullptr) return refused(plugin_not_found_message(target.plugin));
  // 5. the command
  InvokeRequest request{std::string(target.command), call.args, label, label, call.document_url, std::move(*grants)};
  try {
    auto answer = plugin->invoke(app, window, request);
    if (!answer) return refused(command_not_found_message(target.command));
    return std::move(*answer);
  } catch (const std::exception& e) {
    return refused("command " + call.command + " failed: " + e.what());
  }
}

DispatchOutcome dispatch_page_message(const ApplicationHandle& app, Window& window, std::string_view bridge_key,
                                      std::string_view message) {
  auto call = parse_page_message(message);
  if (!call) return Dropped{"transom: dropped a malformed page message: " + call.error()};
  return dispatch_call(app, window, bridge_key, *call);
}

std::string encode_answer(const InvokeResult& result) {
  nlohmann::json envelope = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                   : nlohmann::json{{"ok", false}, {"error", result.error()}};
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- channels -------------------------------------------------------------------------------------

std::string ChannelPlugin::open(std::string_view webview_label) {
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
  if (it == channels_.end()) return false;
  it->second.queued.push_back(std::move(value));
  return true;
}

void ChannelPlugin::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = channels_.find(id); it != channels_.end()) channels_.erase(it);
}

std::optional<nlohmann::json> ChannelPlugin::fetch(std::string_view webview_label, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second.webview != webview_label) return std::nullopt;
  return std::exchange(it->second.queued, nlohmann::json::array());
}

std::optional<InvokeResult> ChannelPlugin::invoke(const ApplicationHandle&, Window&, const InvokeRequest& request) {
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
