// The page-script bridge: the bridge key, the page scripts, and the decision on each call (see
// transom/bridge.hpp for the whole road of a call).
#include "transom/bridge.hpp"

#include <cstdio>

#include "transom/application.hpp"
#include "transom/context.hpp"
#include "transom/page_call.hpp"
#include "transom/platform/random_bytes.hpp"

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

InvokeResult refused(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

}  // namespace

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
  const std::string& label = window.label();  // the web view carries its window's label
  const PageCall page_call{call.key, call.top_frame, call.document_url, call.command, label, label};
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
  InvokeRequest request{std::string(admitted.command), call.args, label, label, call.document_url,
                        std::move(admitted.grants)};
  try {
    auto answer = plugin->invoke(app, window, request);
    if (!answer) return refused(command_not_found_message(admitted.command));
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
