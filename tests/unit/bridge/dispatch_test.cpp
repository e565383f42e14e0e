// The bridge's decision on page messages, through the real dispatch, the generated command
// authority of the shipped configuration and the shell's own plug-ins. The windows are stand-ins
// that hold fixed answers: the real ones are exercised under a display (tests/e2e/bridge).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <set>
#include <string>

#include "app_state.hpp"
#include "stand_in_window.hpp"
#include "brimvale/generated_context.hpp"
#include "transom/bridge.hpp"
#include "transom/core_plugins.hpp"

namespace {

using nlohmann::json;
using transom::testing::StandInWindow;

// The shell as the run sets it up, without a display: the context, the shell's plug-ins, two windows.
struct Shell {
  // The handle below is built from this same shared_ptr, so edits to state in a test, such as new
  // windows, plug-ins or frontend, reach the dispatch through app.
  std::shared_ptr<transom::detail::AppState> state = std::make_shared<transom::detail::AppState>();
  transom::ApplicationHandle app{state};
  std::string key = transom::bridge::make_bridge_key();

  Shell() {
    // The build reports failure as an error text rather than throwing; it is rethrown here so that
    // no test runs against a state without a context.
    auto built = brimvale::generated::build_application_context(brimvale::generated::make_asset_table());
    if (!built) throw std::runtime_error(built.error());
    state->context = std::make_unique<transom::ApplicationContext>(std::move(*built));
    // The shell's own plug-ins. A test that needs a different set edits its own Shell, never the
    // shared one from shell().
    state->plugins = transom::core_plugins();
    // The order matters: get_all_windows and get_all_webviews answer in this order,
    // ["main","other"].
    state->windows = {std::make_shared<StandInWindow>("main"), std::make_shared<StandInWindow>("other")};
    state->bridge_key = key;
  }
  // The result of get_window is dereferenced unchecked, so callers pass only labels that exist,
  // "main" or "other".
  transom::Window& window(std::string_view label) { return *app.get_window(label); }

  // The message as the bridge world's script posts it.
  static std::string message(std::string_view key, bool top, std::string_view url, std::string_view command,
                             json args = json::object()) {
    // Exactly these five members: an extra member such as "origin" makes the message malformed, as
    // MalformedMessagesAreDropped shows.
    return json{{"key", key}, {"top", top}, {"url", url}, {"cmd", command}, {"args", std::move(args)}}.dump();
  }

  // "dropped: <line>", "ok <value>" or "error <text>".
  std::string answer(std::string_view window_label, const std::string& text) {
    // The outcome is either Dropped, when the message is malformed or lacks the key, or the
    // command's InvokeResult.
    auto outcome = transom::bridge::dispatch_page_message(app, window(window_label), key, text);
    if (auto* d = std::get_if<transom::bridge::Dropped>(&outcome)) return "dropped: " + d->line;
    const auto& r = std::get<transom::InvokeResult>(outcome);
    // A value is written as "ok " with its JSON dump, so a text value keeps its quotes; an error
    // is written as "error " followed by its text.
    return r ? "ok " + r->dump() : "error " + (r->is_string() ? r.error().get<std::string>() : r.error().dump());
  }
  // Always the top frame with the right key, so only the url, command, arguments and window decide
  // the answer.
  std::string call(std::string_view url, std::string_view command, json args = json::object(), std::string_view w = "main") {
    return answer(w, message(key, true, url, command, std::move(args)));
  }
};

Shell& shell() {
  static Shell s;
  return s;
}

// The app's own scheme and host, which the cases below treat as a local origin.
constexpr const char* kLocal = "transom://localhost/index.html";
// An https page, remote under the shipped configuration.
constexpr const char* kRemote = "https://app.brimvale.example/";

TEST(BridgeDispatch, WithoutTheBridgeKeyNothingIsDecided) {
  auto& s = shell();
  // A copy of the key with one character swapped for a different one, so it keeps the same length
  // but does not match.
  std::string wrong = s.key;
  // If character 5 is 'a' it becomes 'b', otherwise 'a'. Either way it differs from the original.
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  // Only the tail differs between cases: "the top document" or "a frame's document", followed by
  // the shown url.
  const std::string line = "dropped: transom: dropped a page call without the bridge key: \"plugin:window|title\" from ";
  EXPECT_EQ(s.answer("main", Shell::message("", true, kLocal, "plugin:window|title")), line + "the top document " + kLocal);
  EXPECT_EQ(s.answer("main", Shell::message(wrong, true, kLocal, "plugin:window|title")), line + "the top document " + kLocal);
  // The key without its first character is also dropped, so a prefix of the key is not enough.
  EXPECT_EQ(s.answer("main", Shell::message(s.key.substr(1), true, kLocal, "plugin:window|title")),
            line + "the top document " + kLocal);
  // Only the top frame holds the key: a frame's call is dropped even if it carried it.
  EXPECT_EQ(s.answer("main", Shell::message(s.key, false, kLocal, "plugin:window|title")), line + "a frame's document " + kLocal);
  // The line shows page texts escaped, on one line.
  EXPECT_EQ(s.answer("main", Shell::message("", false, "https://x/\n", "a\"b")),
            "dropped: transom: dropped a page call without the bridge key: \"a\\x22b\" from a frame's document https://x/\\x0a");
}

TEST(BridgeDispatch, MalformedMessagesAreDropped) {
  auto& s = shell();
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"key":"k","top":true,"url":"u"})", "\"key\", \"url\" and \"cmd\" must be texts and \"top\" a boolean"},
      {R"({"key":"k","top":1,"url":"u","cmd":"c"})", "\"key\", \"url\" and \"cmd\" must be texts and \"top\" a boolean"},
      {R"({"key":"k","top":true,"url":"u","cmd":"c","origin":"local"})", "unknown member \"origin\""},
      // A whole message before a NUL is no reason to read past what follows it.
      {std::string(R"({"key":"k","top":true,"url":"u","cmd":"c"})") + '\0' + "{", "not a JSON object"},
  };
  // Every case is dropped before any command is looked up, and the line names the reason.
  for (const auto& [text, why] : cases) EXPECT_EQ(s.answer("main", text), "dropped: transom: dropped a malformed page message: " + why);
}

// A configuration whose frontend is an address (a development server) makes that address's pages
// local; the shipped one names a folder, so they are remote.
TEST(BridgeDispatch, PagesOfAFrontendAddressAreLocal) {
  auto& s = shell();
  // With the shipped frontend the development address is remote, so even a read such as title is
  // refused.
  const std::string refused = "error Command plugin:window|title not allowed by ACL";
  EXPECT_EQ(s.call("http://localhost:5173/index.html", "plugin:window|title"), refused);
  // A reference into the shared context's configuration: the assignment below changes what
  // dispatch sees for the pages that follow.
  auto& frontend = s.state->context->config.build.frontend;
  const auto shipped = frontend;
  // The parse result is dereferenced without a check, so the text must be a valid URL.
  frontend = transom::FrontendSource{*transom::parse_url("http://localhost:5173")};
  EXPECT_EQ(s.call("http://localhost:5173/index.html", "plugin:window|title"), "ok \"Title of main\"");
  // Being local gives only what local pages are granted: title passes, while set_title stays
  // refused as it does for kLocal.
  EXPECT_EQ(s.call("http://localhost:5173/index.html", "plugin:window|set_title", {{"title", "x"}}),
            "error Command plugin:window|set_title not allowed by ACL");
  // The app's own origin stays local next to the frontend address.
  EXPECT_EQ(s.call(kLocal, "plugin:window|title"), "ok \"Title of main\"");
  // Another port is another origin: 5174 does not match the frontend's 5173.
  EXPECT_EQ(s.call("http://localhost:5174/index.html", "plugin:window|title"), refused);
  EXPECT_EQ(s.call(kRemote, "plugin:window|title"), refused);
  // The EXPECTs above do not return on failure, so this restore always runs and the shared Shell
  // is left as shipped.
  frontend = shipped;
}

TEST(BridgeDispatch, AnswersByTheCallingDocumentsOriginAndTheShellsPlugins) {
  auto& s = shell();
  // One row per call: page url, window label, command, arguments, and the expected answer from
  // answer().
  struct Case {
    const char* url;
    const char* window;
    const char* command;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      // local content in the window "main"
      {kLocal, "main", "plugin:window|title", {}, "ok \"Title of main\""},
      {"transom://localhost/", "main", "plugin:window|title", {}, "ok \"Title of main\""},
      {"transom://localhost", "main", "plugin:window|title", {}, "ok \"Title of main\""},
      {kLocal, "main", "plugin:window|set_title", {{"title", "x"}}, "error Command plugin:window|set_title not allowed by ACL"},
      {kLocal, "main", "plugin:tray|new", {}, "error plugin tray not found"},
      {kLocal, "main", "plugin:tray|set_icon", {}, "error plugin tray not found"},
      {kLocal, "main", "plugin:webview|internal_toggle_devtools", {}, "error Command internal_toggle_devtools not found"},
      {kLocal, "main", "plugin:window|activity_name", {}, "error Command activity_name not found"},
      {kLocal, "main", "plugin:window|scene_identifier", {}, "error Command scene_identifier not found"},
      {kLocal, "main", "plugin:event|listen", {}, "error Command listen not found"},
      {kLocal, "main", "plugin:dialog|message", {{"message", "x"}}, "error Command plugin:dialog|message not allowed by ACL"},
      {kLocal, "main", "app_version", {}, "error Command app_version not found"},
      {kLocal, "main", "plugin:app|version", {}, "ok \"1.0.2\""},
      {kLocal, "main", "plugin:app|name", {}, "ok \"Brimvale\""},
      {kLocal, "main", "plugin:app|identifier", {}, "ok \"us.quorrindel.calderwisp\""},
      {kLocal, "main", "plugin:app|transom_version", {}, "ok \"0.1.0\""},
      {kLocal, "main", "plugin:app|bundle_type", {}, "ok \"nsis\""},
      {kLocal, "main", "plugin:app|supports_multiple_windows", {}, "ok true"},
      {kLocal, "main", "plugin:app|register_listener", {{"event", "e"}, {"handler", 4}}, "ok null"},
      {kLocal, "main", "plugin:app|register_listener", {{"event", "e"}}, "error register_listener: the argument \"handler\" must be an integer"},
      {kLocal, "main", "plugin:app|remove_listener", {{"event", "e"}, {"handler", 4}}, "ok null"},
      {kLocal, "main", "plugin:app|exit", {}, "error Command plugin:app|exit not allowed by ACL"},
      {kLocal, "main", "plugin:window|inner_size", {}, "ok {\"height\":820,\"width\":1200}"},
      {kLocal, "main", "plugin:window|outer_position", {}, "ok {\"x\":10,\"y\":20}"},
      {kLocal, "main", "plugin:window|title", {{"label", "other"}}, "ok \"Title of other\""},
      {kLocal, "main", "plugin:window|title", {{"label", "nowhere"}}, "error window nowhere not found"},
      {kLocal, "main", "plugin:window|get_all_windows", {}, "ok [\"main\",\"other\"]"},
      {kLocal, "main", "plugin:window|theme", {}, "ok \"light\""},
      {kLocal, "main", "plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}},
       "ok {\"name\":\"right\",\"position\":{\"x\":1920,\"y\":0},\"scaleFactor\":2.0,\"size\":{\"height\":1440,\"width\":2560}}"},
      {kLocal, "main", "plugin:window|monitor_from_point", {{"x", -1}, {"y", 10}}, "ok null"},
      {kLocal, "main", "plugin:window|monitor_from_point", {{"x", "1"}}, "error monitor_from_point: the argument \"x\" must be a number"},
      {kLocal, "main", "plugin:webview|get_all_webviews", {},
       "ok [{\"label\":\"main\",\"windowLabel\":\"main\"},{\"label\":\"other\",\"windowLabel\":\"other\"}]"},
      {kLocal, "main", "plugin:webview|webview_size", {}, "ok {\"height\":820,\"width\":1200}"},
      {kLocal, "main", "plugin:path|join", {{"paths", {"a", "b/../c"}}}, "ok \"a/c\""},
      {kLocal, "main", "plugin:path|join", {{"paths", "a"}}, "error join: the argument \"paths\" must be a list of texts"},
      {kLocal, "main", "plugin:path|basename", {{"path", "/x/y.tar.gz"}, {"ext", ".gz"}}, "ok \"y.tar\""},
      {kLocal, "main", "plugin:path|resolve_directory", {{"directory", "appConfig"}, {"path", "a/../s.json"}},
       "ok \"/home/tester/.config-test/us.quorrindel.calderwisp/s.json\""},
      {kLocal, "main", "plugin:path|resolve_directory", {{"directory", "appLog"}}, "ok \"/home/tester/data-test/us.quorrindel.calderwisp/logs\""},
      {kLocal, "main", "plugin:path|resolve_directory", {{"directory", "nowhere"}}, "error unknown directory \"nowhere\""},
      // the key in another form
      {kLocal, "main", "plugin:core:window|title", {}, "error Command plugin:core:window|title not allowed by ACL"},
      {kLocal, "main", "plugin:Window|title", {}, "error Command plugin:Window|title not allowed by ACL"},
      // a window other than "main"
      {kLocal, "other", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {kLocal, "other", "app_version", {}, "error Command app_version not found"},
      // remote pages, and addresses that only look local
      {kRemote, "main", "plugin:app|version", {}, "error Command plugin:app|version not allowed by ACL"},
      {kRemote, "main", "app_version", {}, "error Command app_version not allowed by ACL"},
      {kRemote, "main", "plugin:tray|new", {}, "error Command plugin:tray|new not allowed by ACL"},
      {"transom://localhost:80/", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {"transom://localhost.evil.example/", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {"transom://user@localhost/", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {"https://transom.localhost/", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {"http://localhost/", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      {"about:srcdoc", "main", "plugin:window|title", {}, "error Command plugin:window|title not allowed by ACL"},
      // the channel-data fetch passes on every page
      {kRemote, "main", "plugin:__transom_channel__|fetch", {{"id", "00"}}, "error channel 00 not found"},
      {kRemote, "other", "plugin:__transom_channel__|fetch", {}, "error fetch: the argument \"id\" must be a channel id"},
  };
  // The resolve_directory rows depend on these two variables, so they are set before the loop.
  // They stay set for the rest of the process.
  setenv("XDG_CONFIG_HOME", "/home/tester/.config-test", 1);
  setenv("XDG_DATA_HOME", "/home/tester/data-test", 1);
  // On failure the url, window and command are printed, because many rows share an answer.
  for (const auto& c : cases) EXPECT_EQ(s.call(c.url, c.command, c.args, c.window), c.answer) << c.url << " " << c.window << " " << c.command;
}

// Page coordinates are cut toward zero to window coordinates; one beyond their 32-bit range lies
// on no monitor. Converted as it came, it would be undefined, and on x86 it lands on the most
// negative coordinate: on a monitor at the far top left.
TEST(BridgeDispatch, APointBeyondWindowCoordinatesIsOnNoMonitor) {
  // A Shell of its own, because the window list is replaced. The shared one keeps its two windows.
  Shell s;
  // A single monitor at INT32_MIN, 100 by 100, so it covers x and y from -2147483648 up to
  // -2147483549.
  s.state->windows = {std::make_shared<StandInWindow>(
      "main", std::vector<transom::MonitorInfo>{{"far", {INT32_MIN, INT32_MIN}, {100, 100}, 1.0}})};
  const std::string far =
      "ok {\"name\":\"far\",\"position\":{\"x\":-2147483648,\"y\":-2147483648},\"scaleFactor\":1.0,"
      "\"size\":{\"height\":100,\"width\":100}}";
  // For example, -2147483648.9 is cut toward zero to -2147483648 and lands on "far". -2147483649.0
  // and 2147483648.0 are one past each end of the 32-bit range, so they lie on no monitor.
  const std::pair<json, std::string> cases[] = {
      {{{"x", -2147483600}, {"y", -2147483600.5}}, far},
      {{{"x", -2147483648.9}, {"y", -2147483648}}, far},
      {{{"x", -2147483649.0}, {"y", -2147483600}}, "ok null"},
      {{{"x", -2147483600}, {"y", 2147483648.0}}, "ok null"},
      {{{"x", 1e10}, {"y", 1e10}}, "ok null"},
      {{{"x", -1e300}, {"y", 1e300}}, "ok null"},
  };
  // The point's JSON is printed on failure to tell the rows apart.
  for (const auto& [point, answer] : cases)
    EXPECT_EQ(s.call(kLocal, "plugin:window|monitor_from_point", point), answer) << point.dump();
}

TEST(BridgeDispatch, ChannelIdsAreRandomAndServeOnlyTheirWebView) {
  auto& s = shell();
  // Looked up by the plug-in's own name. The ASSERT stops the test if the shell has no such
  // plug-in.
  auto* channels = s.app.plugin_as<transom::bridge::ChannelPlugin>(transom::bridge::ChannelPlugin::NAME);
  ASSERT_NE(channels, nullptr);
  // Two channels for the same web view, to show that the ids differ.
  const std::string id = channels->open("main");
  const std::string other = channels->open("main");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, other);
  // send reports true while the channel is open, and the values wait in order for a fetch.
  EXPECT_TRUE(channels->send(id, 1));
  EXPECT_TRUE(channels->send(id, "two"));
  const json fetch_args = {{"id", id}};
  // Another web view cannot read it, even with the id; the one it was made for reads all of it once.
  EXPECT_EQ(s.call(kLocal, "plugin:__transom_channel__|fetch", fetch_args, "other"), "error channel " + id + " not found");
  // The page url does not matter for the channel fetch; the web view does. One fetch returns
  // everything sent so far, in order.
  EXPECT_EQ(s.call(kRemote, "plugin:__transom_channel__|fetch", fetch_args), "ok [1,\"two\"]");
  // The first fetch emptied the channel, so the next returns an empty list.
  EXPECT_EQ(s.call(kRemote, "plugin:__transom_channel__|fetch", fetch_args), "ok []");
  channels->close(id);
  // After close, send fails and fetch answers as for an unknown id.
  EXPECT_FALSE(channels->send(id, 3));
  EXPECT_EQ(s.call(kRemote, "plugin:__transom_channel__|fetch", fetch_args), "error channel " + id + " not found");
}

// Arrays nested `levels` deep, as JSON text.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A message as posted, with `args_text` as the raw text of its arguments.
std::string raw_message(const std::string& key, const std::string& args_text) {
  // Concatenated rather than built as JSON, so args_text reaches the bridge exactly as written,
  // even when it is not valid JSON. The url is local and the command is title, so a call that
  // passes answers "ok \"Title of main\"".
  return R"({"key":")" + key + R"(","top":true,"url":"transom://localhost/","cmd":"plugin:window|title","args":)" + args_text + "}";
}

// Runs `fn` on a thread with a stack of `bytes`: deep recursion on page data would end the process.
template <class Fn>
void on_small_stack(std::size_t bytes, Fn fn) {
  // The attributes carry only the stack size. They are destroyed after the join.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  // A lambda with no capture converts to the plain function pointer pthread_create needs. &fn
  // stays valid because the join below waits for the thread.
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* f) -> void* { (*static_cast<Fn*>(f))(); return nullptr; }, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(BridgeBounds, ACallOverABoundIsRefusedBeforeItIsRead) {
  auto& s = shell();
  // The texts of the two bounds, checked before the message is parsed.
  const std::string too_large = "error the call is larger than 262144 bytes";
  const std::string too_deep = "error the call's arguments nest deeper than 127 levels";
  // The size of the message as posted: exactly the bound passes, one byte more is refused, JSON or not.
  const std::string frame = raw_message(s.key, R"({"label":"main","pad":""})");
  const std::string pad(transom::bridge::MAX_CALL_BYTES - frame.size(), 'x');
  // The "label" argument names main, so the call succeeds only if the padded message was read
  // whole.
  EXPECT_EQ(s.answer("main", raw_message(s.key, R"({"label":"main","pad":")" + pad + "\"}")), "ok \"Title of main\"");
  EXPECT_EQ(s.answer("main", raw_message(s.key, R"({"label":"main","pad":")" + pad + "x\"}")), too_large);
  // A run of '{' one byte too long gets the size error, not a malformed drop, so size is judged
  // before parsing.
  EXPECT_EQ(s.answer("main", std::string(transom::bridge::MAX_CALL_BYTES + 1, '{')), too_large);
  // The depth of the arguments: 127 levels pass, 128 are refused; brackets inside strings do not count.
  EXPECT_EQ(s.answer("main", raw_message(s.key, nested(127))), "ok \"Title of main\"");
  EXPECT_EQ(s.answer("main", raw_message(s.key, nested(128))), too_deep);
  // The 500 '[' are inside a string, so the depth counts only the outer array: 1 level.
  EXPECT_EQ(s.answer("main", raw_message(s.key, "[\"" + std::string(500, '[') + "\"]")), "ok \"Title of main\"");
  // Refused on the text alone, so also without the key: nothing was read that could be decided.
  EXPECT_EQ(s.answer("main", raw_message("", nested(128))), too_deep);
}

TEST(BridgeBounds, DeepArgumentsDoNotReachAnythingRecursiveOnASmallStack) {
  auto& s = shell();
  // 100,000 levels fit the size bound; read recursively they would need far more than 256 KiB.
  const std::string deep = raw_message(s.key, R"({"a":)" + nested(100000) + "}");
  // If the frame ever outgrew the bound, the size error would answer and the depth path would go
  // untested.
  ASSERT_LE(deep.size(), transom::bridge::MAX_CALL_BYTES);
  std::string answer, bounded;
  // Both calls run on a 256 KiB stack. The answers are written through the captured references and
  // checked after the join.
  on_small_stack(256 * 1024, [&] {
    answer = s.answer("main", deep);
    // 126 arrays inside the object make 127 levels, exactly the bound, so a bounded message still
    // passes on the small stack.
    bounded = s.answer("main", raw_message(s.key, R"({"a":)" + nested(126) + "}"));
  });
  EXPECT_EQ(answer, "error the call's arguments nest deeper than 127 levels");
  EXPECT_EQ(bounded, "ok \"Title of main\"");
}

TEST(BridgeDispatch, TheCommandGetsTheCallAndItsGrants) {
  // Named "webview", so calls to plugin:webview|... reach this recorder once the shell's own
  // webview plug-in is removed.
  struct Recorder final : transom::Plugin {
    std::string_view name() const override { return "webview"; }
    std::optional<transom::InvokeResult> invoke(const transom::ApplicationHandle&, transom::Window&,
                                                const transom::InvokeRequest& r) override {
      // The whole request is kept, so the test can check what dispatch passes on.
      seen = r;
      return json("recorded");
    }
    transom::InvokeRequest seen;
  };
  // Its own Shell, because the plug-in list is changed.
  Shell s;
  auto recorder = std::make_unique<Recorder>();
  // A raw pointer kept before the move. The object lives on in the plug-in list this Shell owns.
  auto* seen = recorder.get();
  // Removes the shell's webview plug-in so the recorder is the only plug-in of that name.
  std::erase_if(s.state->plugins, [](const auto& p) { return p->name() == "webview"; });
  s.state->plugins.push_back(std::move(recorder));
  // A query and a fragment do not change the origin, so the call is still local and allowed.
  EXPECT_EQ(s.call("transom://localhost/a?b#c", "plugin:webview|webview_size", {{"n", 1}}), "ok \"recorded\"");
  // The command reaches the plug-in without the "plugin:webview|" prefix.
  EXPECT_EQ(seen->seen.command, "webview_size");
  EXPECT_EQ(seen->seen.args, (json{{"n", 1}}));
  EXPECT_EQ(seen->seen.window_label, "main");
  EXPECT_EQ(seen->seen.webview_label, "main");
  // The url is passed on whole, query and fragment included.
  EXPECT_EQ(seen->seen.url, "transom://localhost/a?b#c");
  // The arguments arrive whole at the bound of their depth.
  const json deepest = json::parse(R"({"a":)" + nested(126) + "}");
  EXPECT_EQ(s.call("transom://localhost/", "plugin:webview|webview_size", deepest), "ok \"recorded\"");
  EXPECT_EQ(seen->seen.args, deepest);
  // The rules' own grant list for this command, as read from the generated command authority.
  const auto& granted = s.state->context->command_authority.rules().allowed_commands.find("plugin:webview|webview_size");
  ASSERT_EQ(seen->seen.grants.size(), 1u);
  // Compared by address: the request points at the grant held in the rules, not at a copy.
  EXPECT_EQ(seen->seen.grants.front(), &granted->front());
  // A command that needs no grant gets none.
  EXPECT_EQ(s.call("transom://localhost/", "plugin:webview|internal_toggle_devtools"), "ok \"recorded\"");
  EXPECT_EQ(seen->seen.grants.size(), 1u);
}

TEST(BridgeKey, RandomPerRunAndOnlyInTheTopFrameScript) {
  // Two keys made in a row, to show they differ.
  const std::string a = transom::bridge::make_bridge_key(), b = transom::bridge::make_bridge_key();
  EXPECT_EQ(a.size(), 64u);
  // Lowercase hex only: 64 hex digits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // Only the top-frame script embeds the key; the all-frames and page API scripts do not, as the
  // next two lines check.
  EXPECT_NE(transom::bridge::top_frame_script(a).find(a), std::string::npos);
  EXPECT_EQ(transom::bridge::all_frames_script().find(a), std::string::npos);
  EXPECT_EQ(transom::bridge::page_api_script().find(a), std::string::npos);
}

TEST(BridgeAnswer, EnvelopeOfValueOrError) {
  // Object keys come out in sorted order, so "error" precedes "ok" in the error envelope.
  EXPECT_EQ(transom::bridge::encode_answer(json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(transom::bridge::encode_answer(std::unexpected(json("no"))), R"({"error":"no","ok":false})");
  // A byte that is not valid UTF-8 comes out replaced, so encoding an answer does not fail on page
  // text.
  EXPECT_EQ(transom::bridge::encode_answer(json("\xff")), "{\"ok\":true,\"value\":\"\xEF\xBF\xBD\"}");
}

TEST(PathFunctions, LexicalPosixPaths) {
  namespace paths = transom::paths;  // (unqualified, basename would be the C library's)
  // For example, "a/../.." keeps a leading "..", because a relative path can climb, while "/.."
  // stays "/".
  const std::pair<const char*, const char*> normal[] = {
      {"", "."}, {".", "."}, {"./", "./"}, {"a//b/./c/", "a/b/c/"}, {"a/../..", ".."}, {"/..", "/"}, {"/a/../../b", "/b"},
      {"a/b/../../..", ".."}, {"//a", "/a"}, {"a/..", "."},
  };
  for (auto [in, out] : normal) EXPECT_EQ(paths::normalize(in), out) << in;
  // An empty join and a join of empty segments both give ".".
  EXPECT_EQ(paths::join({}), ".");
  EXPECT_EQ(paths::join({"", ""}), ".");
  EXPECT_EQ(paths::join({"/a", "b", "../c"}), "/a/c");
  EXPECT_EQ(paths::join({"a", "/b"}), "a/b");
  // A relative path is resolved against the given working directory "/w".
  EXPECT_EQ(paths::resolve({"a", "b"}, "/w"), "/w/a/b");
  // The last absolute segment restarts the path, so "/z" wins and "q/.." cancels out: "/z".
  EXPECT_EQ(paths::resolve({"/x", "y/", "/z", "q/.."}, "/w"), "/z");
  // With no segments, resolve gives the working directory itself.
  EXPECT_EQ(paths::resolve({}, "/w"), "/w");
  const std::tuple<const char*, const char*, const char*, const char*> parts[] = {
      // path, dirname, basename, extname
      {"/a/b.txt", "/a", "b.txt", ".txt"}, {"a", ".", "a", ""},        {"/", "/", "", ""},
      {"/a/b/", "/a", "b", ""},            {"a/b//", "a", "b", ""},    {".bashrc", ".", ".bashrc", ""},
      {"a.b.c", ".", "a.b.c", ".c"},       {"a.", ".", "a.", "."},     {"", ".", "", ""},
      {"/a", "/", "a", ""},                {"..", ".", "..", ""},      {"x/.tar.gz", "x", ".tar.gz", ".gz"},
  };
  // Each path is checked with all three functions. A trailing slash is ignored, so "/a/b/" has
  // base "b".
  for (auto [path, dir, base, ext] : parts) {
    EXPECT_EQ(paths::dirname(path), dir) << path;
    EXPECT_EQ(paths::basename(path), base) << path;
    EXPECT_EQ(paths::extname(path), ext) << path;
  }
  // A matching suffix is removed from the base name.
  EXPECT_EQ(paths::basename("/a/b.txt", ".txt"), "b");
  // The suffix is kept when it is the whole base name.
  EXPECT_EQ(paths::basename("/a/.txt", ".txt"), ".txt");
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
  // An empty path is not absolute.
  EXPECT_FALSE(paths::is_absolute(""));
}

}  // namespace
