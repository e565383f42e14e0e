// The page-script bridge on whatever a page's script can post: the message text through its
// bounds, its reading, the bridge key, the calling document's origin, the access decision of the
// shipped configuration (the generated context) and the command of the program's plug-ins, with
// their argument readers, on stand-in windows (no display). Then each plug-in's argument reader
// once more on the same arguments, as if a grant had let the call through, for the commands that
// no page may call.
//   input: [flags] then the message text as posted (raw), or "<document address>\n<command>\n<args>"
//   flags: 0x01 top frame; 0x06 the key sent: this run's, none, one byte off, left out;
//          0x08 from the window "other" (no grant names it); 0x10 the frontend is an address
//          (http://localhost:5173) rather than a folder; 0x20 raw; 0x80 padded with blanks to
//          one byte over the size bound (a message of exactly the bound is the unit tests'
//          case: reading 256 KiB for every such input would slow the fuzzing tenfold)
// Properties: the bounds hold on the text as sent (a JSON text nesting deeper than the bound is
// refused, one within it is not); a call without this run's key or from a frame is dropped; a
// remote page is never let through to anything but the channel fetch, and a refused call's error
// is the rules' own text for the command as sent; a drop line is one line; the reply envelope is
// JSON; no command's argument reader throws (every page-chosen argument is checked); nothing
// recurses with the page's data (the inputs run on a thread with a small stack).
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app_state.hpp"
#include "brimvale/generated_context.hpp"
#include "core_plugin.hpp"
#include "fuzz_check.hpp"
#include "stand_in_window.hpp"
#include "transom/bridge.hpp"
#include "transom/core_plugins.hpp"
#include "transom/dialog.hpp"
#include "transom/page_call.hpp"
#include "transom/single_instance.hpp"
#include "transom/window_state.hpp"
#include "updater_plugin.hpp"

namespace {

using nlohmann::json;
namespace bridge = transom::bridge;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kFrontend = "http://localhost:5173";
// Beyond any depth the bounds let through: a reader that recursed with the page's data would
// overflow it long before the 16 KiB inputs nest as deep as they can.
constexpr std::size_t kStackBytes = 1u << 20;

struct Shell {
  std::shared_ptr<transom::detail::AppState> state = std::make_shared<transom::detail::AppState>();
  transom::ApplicationHandle app{state};
  std::optional<transom::FrontendSource> shipped_frontend;
  // The plug-in commands that a local page of each window may call: an allowed grant for local
  // content that names the window, and no denial for local content.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> granted;

  Shell() {
    auto built = brimvale::generated::build_application_context(brimvale::generated::make_asset_table());
    if (!built) {
      std::fprintf(stderr, "the generated context: %s\n", built.error().c_str());
      std::abort();
    }
    state->context = std::make_unique<transom::ApplicationContext>(std::move(*built));
    shipped_frontend = state->context->config.build.frontend;
    state->bridge_key = std::string(kKey);
    const auto& rules = state->context->command_authority.rules();
    for (const std::string label : {"main", "other"}) {
      const auto local_for = [&](const transom::CommandGrant& g) {
        if (!std::holds_alternative<transom::LocalContent>(g.origin)) return false;
        const auto names = [&](const auto& patterns) {
          return std::ranges::any_of(patterns, [&](const auto& p) { return p.matches(label); });
        };
        return names(g.window_labels) || names(g.webview_labels);
      };
      auto& commands = granted[label];
      for (const auto& [key, grants] : rules.allowed_commands)
        if (std::ranges::any_of(grants, local_for)) commands.insert(key);
      for (const auto& [key, grants] : rules.denied_commands)
        if (std::ranges::any_of(grants, [](const auto& g) { return std::holds_alternative<transom::LocalContent>(g.origin); }))
          commands.erase(key);
    }
    FUZZ_CHECK(!granted["main"].empty());
    FUZZ_CHECK(!rules.own_commands_need_grant);
  }

  // The run's plug-ins in the run's order: the shell's own, then the program's (main.cpp).
  void make_plugins() {
    state->plugins = transom::detail::builtin_plugins();
    state->plugins.push_back(transom::sole_instance_plugin([](const transom::ApplicationHandle&, std::vector<std::string>, std::string) {}));
    state->plugins.push_back(brimvale::update::updater_plugin());
    state->plugins.push_back(transom::dialog_plugin());
    state->plugins.push_back(window_state());
  }
  static std::unique_ptr<transom::Plugin> window_state() {
    transom::WindowStateSettings placement;
    placement.flags = transom::PLACE_SIZE | transom::PLACE_POSITION | transom::PLACE_MAXIMIZED;
    return transom::window_state_plugin(std::move(placement));
  }
  std::unique_ptr<transom::Plugin>& plugin_slot(std::string_view name) {
    auto it = std::ranges::find_if(state->plugins, [&](const auto& p) { return p->name() == name; });
    FUZZ_CHECK(it != state->plugins.end());
    return *it;
  }

  // What an earlier input may have changed is made anew, so that each answer depends on its own
  // input only: the windows (a maximize), the app plug-in (its listeners) and the window-state
  // plug-in (its placements), which tracks the new windows. The other plug-ins keep nothing
  // between calls.
  void fresh_run(bool frontend_address) {
    if (state->plugins.empty()) make_plugins();
    plugin_slot("app") = bridge::app_plugin();
    auto& placements = plugin_slot("window-state");
    placements = window_state();
    state->windows = {std::make_shared<transom::testing::StandInWindow>("main"),
                      std::make_shared<transom::testing::StandInWindow>("other")};
    for (const auto& w : state->windows) placements->on_window_created(app, *w);
    state->context->config.build.frontend =
        frontend_address ? std::optional<transom::FrontendSource>(*transom::parse_url(kFrontend)) : shipped_frontend;
  }
};

Shell& shell() {
  static Shell s;
  return s;
}

// A JSON string of any bytes: quotes, backslashes and controls escaped, the rest as it is (bytes
// that are not UTF-8 make the message unreadable, which is a case of its own).
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// How deep a JSON text nests, by the JSON parser's own events (which keep no stack of calls);
// nothing when it is no JSON text.
struct DepthCounter : json::json_sax_t {
  std::size_t depth = 0, deepest = 0;
  bool open() {
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};
std::optional<std::size_t> json_depth(std::string_view text) {
  DepthCounter counter;
  if (!json::sax_parse(text, &counter)) return std::nullopt;
  return counter.deepest;
}

// Local by the rules: the local origin exactly (then the end, a path, a query or a fragment), or
// the scheme, host and port of the frontend's address when it is one.
bool local_page(std::string_view url, bool frontend_address) {
  constexpr std::string_view local = "transom://localhost";
  if (url.starts_with(local) && (url.size() == local.size() || std::string_view("/?#").find(url[local.size()]) != std::string_view::npos))
    return true;
  if (!frontend_address) return false;
  auto page = transom::parse_url(url);
  return page && page->scheme() == "http" && page->host() == std::optional<std::string>("localhost") &&
         page->port_or_default() == 5173;
}

std::optional<std::string> error_text(const transom::InvokeResult& r) {
  if (r) return std::nullopt;
  FUZZ_CHECK(r.error().is_string());
  return r.error().get<std::string>();
}

bool one_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// The message as the bridge world's script would have read it, for the expectations.
struct Sent {
  bool keyed = false;
  bool top = false;
  std::string url, cmd;
  json args;
};
std::optional<Sent> well_formed(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  for (const auto& [name, value] : j.items())
    if (name != "key" && name != "top" && name != "url" && name != "cmd" && name != "args") return std::nullopt;
  const auto text_member = [&](const char* name) { return j.contains(name) && j[name].is_string(); };
  if (!text_member("key") || !text_member("url") || !text_member("cmd") || !j.contains("top") || !j["top"].is_boolean())
    return std::nullopt;
  return Sent{j["key"].get<std::string>() == kKey, j["top"].get<bool>(), j["url"].get<std::string>(),
              j["cmd"].get<std::string>(), j.contains("args") ? j["args"] : json::object()};
}

void check_channel_fetch(const std::string& error) {
  FUZZ_CHECK(error == "fetch: the argument \"id\" must be a channel id" ||
             (error.starts_with("channel ") && error.ends_with(" not found")));
}

void run_one(std::string_view input) {
  Shell& s = shell();
  const unsigned flags = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  const bool top = flags & 0x01;
  const unsigned key_mode = (flags >> 1) & 3;
  const std::string window_label = (flags & 0x08) ? "other" : "main";
  const bool frontend_address = flags & 0x10;
  const bool raw = flags & 0x20;
  const bool over_size = flags & 0x80;

  // The message as posted.
  std::string message;
  if (raw) {
    message = std::string(input);
  } else {
    const auto nl = input.find('\n');
    const std::string_view url = input.substr(0, nl);
    std::string_view rest = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    const auto nl2 = rest.find('\n');
    const std::string_view cmd = rest.substr(0, nl2);
    const std::string_view args = nl2 == std::string_view::npos ? std::string_view("{}") : rest.substr(nl2 + 1);
    std::string key(kKey);
    if (key_mode == 1) key.clear();
    if (key_mode == 2) key.back() = 'x';
    message = "{";
    if (key_mode != 3) message += "\"key\":" + json_text(key) + ",";
    message += std::string("\"top\":") + (top ? "true" : "false") + ",\"url\":" + json_text(url) +
               ",\"cmd\":" + json_text(cmd) + ",\"args\":" + std::string(args) + "}";
  }
  if (over_size && message.size() <= bridge::MAX_CALL_BYTES) message.append(bridge::MAX_CALL_BYTES + 1 - message.size(), ' ');

  s.fresh_run(frontend_address);
  transom::Window& window = *s.app.get_window(window_label);
  const auto outcome = bridge::dispatch_page_message(s.app, window, kKey, message);
  const auto* dropped = std::get_if<bridge::Dropped>(&outcome);
  const transom::InvokeResult* result = std::get_if<transom::InvokeResult>(&outcome);
  std::optional<std::string> error;
  if (result) {
    error = error_text(*result);
    // The reply envelope the page gets is JSON, whatever the answer holds.
    FUZZ_CHECK(!json::parse(bridge::encode_answer(*result), nullptr, false).is_discarded());
    // A command's reader never throws on what a page sent.
    if (error) FUZZ_CHECK(!(error->starts_with("command ") && error->find(" failed: ") != std::string::npos));
  }
  if (dropped) FUZZ_CHECK(one_line(dropped->line));

  // 1. the bounds, on the text as sent
  if (message.size() > bridge::MAX_CALL_BYTES) {
    FUZZ_CHECK(error == bridge::call_too_large_message());
    return;
  }
  FUZZ_CHECK(error != bridge::call_too_large_message());
  // A text with a raw NUL is no JSON text (the bridge world's script never posts one:
  // JSON.stringify escapes it) and is refused as malformed; the depth scan, which runs first,
  // may still take what comes before the NUL for too deep.
  const std::string_view read = std::string_view(message).substr(0, message.find('\0'));
  const bool cut_at_nul = read.size() != message.size();
  const auto depth = json_depth(read);
  if (depth && *depth > bridge::MAX_ARGS_DEPTH + 1) {
    FUZZ_CHECK(error == bridge::args_too_deep_message());
    return;
  }
  if (error == bridge::args_too_deep_message()) {
    // Only a text that is no JSON, or one with more after a NUL, may be taken for too deep.
    FUZZ_CHECK(!depth || cut_at_nul);
    return;
  }

  // 2. the reading
  const auto sent = depth && !cut_at_nul ? well_formed(read) : std::nullopt;
  if (!sent) {
    FUZZ_CHECK(dropped && dropped->line.starts_with("transom: dropped a malformed page message: "));
    return;
  }
  // 3. the bridge key, from the top frame only
  if (!sent->top || !sent->keyed) {
    FUZZ_CHECK(dropped && dropped->line.starts_with("transom: dropped a page call without the bridge key: \""));
    return;
  }
  FUZZ_CHECK(result != nullptr);

  // 4. the origin and the access decision
  const std::string& cmd = sent->cmd;
  const bool local = local_page(sent->url, frontend_address);
  FUZZ_CHECK(transom::classify_origin(sent->url, frontend_address ? kFrontend : std::string_view()).is_local() == local);
  const bool plugin_command = cmd.starts_with(transom::PLUGIN_KEY_PREFIX);
  const std::string not_allowed = transom::not_allowed_message(cmd);
  FUZZ_CHECK(not_allowed == "Command " + cmd + " not allowed by ACL");
  if (cmd == transom::CHANNEL_FETCH_COMMAND) {
    FUZZ_CHECK(error.has_value());  // no channel is open
    check_channel_fetch(*error);
  } else if (!local) {
    FUZZ_CHECK(error == not_allowed);  // a remote page gets nothing
  } else if (!plugin_command) {
    FUZZ_CHECK(error == transom::command_not_found_message(cmd));
  } else if (!s.granted[window_label].contains(cmd)) {
    FUZZ_CHECK(error == not_allowed);
  } else {
    FUZZ_CHECK(error != not_allowed);
    const auto target = transom::split_command_key(cmd);
    if (!s.app.plugin(target.plugin)) FUZZ_CHECK(error == transom::plugin_not_found_message(target.plugin));
  }

  // 5. the argument readers of the command's plug-in, as if a grant had let the call through
  const auto target = transom::split_command_key(cmd);
  transom::Plugin* plugin = target.is_plugin ? s.app.plugin(target.plugin) : nullptr;
  if (!plugin) return;
  const transom::InvokeRequest request{std::string(target.command), sent->args, window_label, window_label, sent->url, {}};
  try {
    if (auto answer = plugin->invoke(s.app, window, request)) {
      (void)error_text(*answer);
      FUZZ_CHECK(!json::parse(bridge::encode_answer(*answer), nullptr, false).is_discarded());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the command %s threw: %s\n", cmd.c_str(), e.what());
    FUZZ_CHECK(!"a command's argument reader threw");
  }
}

// The thread that runs the inputs, one after another, on its small stack: made once, since a
// thread per input costs more than the input does.
class Runner {
 public:
  Runner() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    const int started = pthread_create(&thread_, &attr, [](void* self) -> void* { static_cast<Runner*>(self)->serve(); return nullptr; }, this);
    pthread_attr_destroy(&attr);
    FUZZ_CHECK(started == 0);
    pthread_detach(thread_);
  }
  void run(std::string_view input) {
    std::unique_lock lock(mutex_);
    input_ = input;
    busy_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !busy_; });
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return busy_; });
      const std::string_view input = *input_;
      lock.unlock();
      run_one(input);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string_view> input_;
  bool busy_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  shell();  // built once, outside the small stack
  // Never destroyed: its thread waits on it until the process ends.
  static Runner& runner = *new Runner;
  runner.run(brimvale::fuzz::as_text(data, size));
  return 0;
}
