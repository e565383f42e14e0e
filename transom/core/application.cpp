/*
 * Runs a web-view application and gives the rest of the program a handle on it. run_application
 * fills one shared AppState and initialises the built-in plug-ins, then the program's, in order.
 * It opens the platform backend, posts a task that creates the configured windows and calls the
 * setup hook, and runs the event loop. When the loop ends it calls each plug-in's on_loop_end and
 * ends the process, first starting the program again if a restart was asked for. ApplicationHandle
 * reads and changes that state, and its exit and restart_application end the loop by posting
 * quit_loop to the main loop; backend callbacks hold only weak references, so once the state is
 * gone they do nothing.
 */
#include "transom/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app_state.hpp"
#include "transom/bridge.hpp"
#include "transom/diagnostics.hpp"
#include "transom/platform/end_signals.hpp"
#include "transom/folders.hpp"
#include "transom/platform/process_launch.hpp"
#include "transom/platform/process_launcher.hpp"
#include "transom/platform/test_switches.hpp"
#include "transom/platform/thread_name.hpp"
#include "transom/webview_options.hpp"

namespace transom {

// ---- handle ---------------------------------------------------------------------------------------

const ApplicationContext& ApplicationHandle::context() const { return *state_->context; }
const std::vector<std::string>& ApplicationHandle::command_line() const { return state_->command_line; }
const std::filesystem::path& ApplicationHandle::executable() const { return state_->executable; }
const ApplicationConfig& ApplicationHandle::config() const { return state_->context->config; }

std::shared_ptr<Window> ApplicationHandle::get_window(std::string_view label) const {
  // Linear search: the first window with this label is returned, or nullptr when none has it.
  for (const auto& w : state_->windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

// Returns a copy of the list, so the caller's windows stay alive even after a Destroyed event
// removes them from the state.
std::vector<std::shared_ptr<Window>> ApplicationHandle::windows() const { return state_->windows; }

void ApplicationHandle::send_event_loop_message(std::function<void()> message) const {
  platform::post_to_main_loop(std::move(message));
}

Plugin* ApplicationHandle::plugin(std::string_view name) const {
  for (const auto& p : state_->plugins) {
    // Built-ins come first in the list, so a built-in plug-in is found before a program plug-in of
    // the same name.
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

ResourceTable& ApplicationHandle::resources() const { return state_->resources; }

// Releases things in this order: the application's resources, then each window's resources with
// its hide posted to the main loop, then each window's web view resources once every hide is
// posted.
void ApplicationHandle::exit_cleanup() const {
  state_->resources.clear();
  std::vector<std::shared_ptr<Window>> windows;
  {
    // Copied under the lock so that the clearing and posting below run without holding it,
    // whatever thread calls this.
    std::lock_guard lock(state_->windows_mutex);
    windows = state_->windows;
  }
  for (const auto& w : windows) {
    w->resources().clear();
    platform::post_to_main_loop([w] { w->hide(); });
  }
  for (const auto& w : windows) w->webview_resources().clear();
}

namespace {

// The program started again as it was started first: its executable, its arguments after the
// first. A failure to start is not reported: the process ends either way.
void start_again(const detail::AppState& state) {
  std::span<const std::string> args(state.command_line);
  // The first argument is dropped because spawn takes the executable path separately; an empty
  // command line starts it with no arguments.
  if (!args.empty()) args = args.subspan(1);
  (void)platform::ProcessLauncher::spawn(state.executable, args);
}

}  // namespace

// Either the loop's end or this call starts the program again, never both. Under loop_end_mutex,
// if the loop has not ended, the request is left for the end of run_application; otherwise this
// thread does the cleanup, the start and the exit itself.
void ApplicationHandle::restart_application() const {
  auto state = state_;
  bool delivered = false;
  {
    std::lock_guard lock(state->loop_end_mutex);
    if (!state->loop_ended) {
      state->restart_requested = true;
      state->exit_code = RESTART_EXIT_CODE;
      platform::post_to_main_loop([state] {
        if (state->backend) state->backend->quit_loop();
      });
      delivered = true;
    }
  }
  if (delivered) {
    // The main thread ends the process once the loop has ended.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  exit_cleanup();
  start_again(*state);
  exit_process(0);
}

// Only records the code and asks the loop to end; run_application passes state->exit_code to
// exit_process, so a later call before the loop ends replaces the code.
void ApplicationHandle::exit(int code) const {
  auto state = state_;
  state->exit_code = code;
  platform::post_to_main_loop([state] {
    if (state->backend) state->backend->quit_loop();
  });
}

ApplicationHandle clone_application_handle(const Application& app) { return app.handle().clone(); }

// ---- builder --------------------------------------------------------------------------------------

ApplicationBuilder new_application_builder() { return ApplicationBuilder{}; }

ApplicationBuilder add_plugin(ApplicationBuilder builder, std::unique_ptr<Plugin> plugin) {
  // An earlier plug-in of the same name is removed and the new one goes to the end, so adding A, B
  // and then another A leaves B, A.
  std::erase_if(builder.plugins_, [&](const std::unique_ptr<Plugin>& p) { return p->name() == plugin->name(); });
  builder.plugins_.push_back(std::move(plugin));
  return builder;
}

ApplicationBuilder set_setup_hook(ApplicationBuilder builder, SetupHook hook) {
  builder.setup_ = std::move(hook);
  return builder;
}

std::string RunError::debug() const {
  switch (kind) {
    case Kind::PluginInitialization:
      // A failing plug-in "db" with message "bad" renders as PluginInitialization("db", "bad").
      return "PluginInitialization(\"" + plugin + "\", \"" + message + "\")";
    case Kind::EventLoop:
      return "EventLoop(\"" + message + "\")";
    case Kind::Setup:
      return "Setup(\"" + message + "\")";
  }
  return message;
}

// ---- process --------------------------------------------------------------------------------------

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no atexit handlers and flushes no streams, hence the explicit flushes above.
  std::_Exit(code);
}

void write_failure_report(std::string_view location, std::string_view message) {
  // Writes "thread '<name>' failed at <location>:" on one line, then the message, and flushes it
  // at once.
  std::string report = "thread '" + platform::current_thread_name() + "' failed at " + std::string(location) + ":\n" +
                       std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

namespace detail {

std::vector<std::string> page_scripts(const AppState& state) {
  std::vector<std::string> scripts;
  // Order: each plug-in's scripts in plug-in order, then the context's extra scripts, then the
  // prototype freeze, added last only when the security setting asks for it.
  for (const auto& p : state.plugins) {
    for (auto& s : p->page_scripts()) scripts.push_back(std::move(s));
  }
  if (state.context->extra_page_scripts) {
    for (auto s : *state.context->extra_page_scripts) scripts.emplace_back(s);
  }
  if (state.context->config.security.freeze_prototype) scripts.emplace_back("Object.freeze(Object.prototype)");
  return scripts;
}

}  // namespace detail

// ---- run ------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void fail_setup(std::string_view error) {
  // Ends the process with code 101 after writing the report; callers never see a return.
  write_failure_report("transom/core/application.cpp", "Failed to setup app: " + std::string(error));
  exit_process(101);
}

// A dropped call's line, within the web view's budget of lines (transom/drop_lines.hpp).
void write_drop_line(const std::shared_ptr<detail::AppState>& state, const std::string& webview, std::string line) {
  // Lines go to stderr at once as far as DropLines allows; when it holds some back it returns a
  // flush time, and a loop timer writes the held line then.
  const auto now = bridge::DropLines::Clock::now();
  auto written = state->drop_lines.add(webview, std::move(line), now);
  for (const auto& l : written.lines) std::fprintf(stderr, "%s\n", l.c_str());
  std::fflush(stderr);
  if (!written.flush_at) return;
  // The delay is rounded up to whole milliseconds plus one, so the timer fires after flush_at: 2.3
  // ms ahead gives 3 + 1 = 4 ms.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*written.flush_at - now) + std::chrono::milliseconds(1);
  std::weak_ptr<detail::AppState> weak = state;
  // Assigning replaces the timer held for this web view's label; the weak reference lets a timer
  // that outlives the state do nothing.
  state->drop_line_flushes[webview] = platform::LoopTimer(delay, [weak, webview] {
    auto s = weak.lock();
    if (!s) return;
    if (auto held = s->drop_lines.flush(webview, bridge::DropLines::Clock::now())) {
      std::fprintf(stderr, "%s\n", held->c_str());
      std::fflush(stderr);
    }
  });
}

// One message of a page's bridge world: the answer for its promise, or nothing (dropped, with
// its line on the error stream).
std::optional<std::string> answer_page_message(const ApplicationHandle& app, Window& window, const std::string& message) {
  // "bridge call <key> <args> document <calling document> view <web view's address> -> ok|error <json>"
  const auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); };
  std::string traced;
  std::function<void(const bridge::PageMessage&)> trace;
  // Tracing is on only when the platform switch is set. An empty `traced` afterwards means no
  // trace line is written.
  if (platform::traces_page_loads()) {
    trace = [&](const bridge::PageMessage& call) {
      traced = "bridge call " + dump(call.command) + " " + dump(call.args) + " document " + dump(call.document_url);
    };
  }
  // Passes the run's bridge key; the outcome is either a Dropped line or an InvokeResult.
  auto outcome = bridge::dispatch_page_message(app, window, app.state()->bridge_key, message, trace);
  if (auto* dropped = std::get_if<bridge::Dropped>(&outcome)) {
    write_drop_line(app.state(), window.label(), std::move(dropped->line));  // the web view carries its window's label
    return std::nullopt;
  }
  const auto& result = std::get<InvokeResult>(outcome);
  if (!traced.empty()) {
    std::string line = traced + " view " + dump(window.url()) + " -> " + (result ? "ok " + dump(*result) : "error " + dump(result.error()));
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  // Both ok and error results are encoded as the promise's answer; only a dropped message yields
  // nothing.
  return bridge::encode_answer(result);
}

// The web view's environment for a window.
std::expected<platform::WebViewEnvironment, std::string> prepare_webview(const ApplicationHandle& handle,
                                                                          const WindowSettings& settings) {
  const detail::AppState& state = *handle.state();
  platform::WebViewEnvironment env;
  // The data folder is the window's own setting, or else the local app data folder joined with the
  // configured identifier. If neither exists, no folder is set and the web view uses its default,
  // with a warning.
  if (settings.data_directory) {
    env.data_folder = *settings.data_directory;
  } else if (auto local = folders::local_app_data()) {
    env.data_folder = *local / state.context->config.identifier;
  } else {
    diagnostics::warn("transom::webview",
                      "failed to resolve the app local data directory, the webview falls back to its default "
                      "data directory: " + local.error());
  }
  if (env.data_folder) {
    std::error_code ec;
    // The folder is created up front, and a failure fails the whole window; a folder that already
    // exists is fine.
    std::filesystem::create_directories(*env.data_folder, ec);
    if (ec) return std::unexpected("failed to create the webview data directory " + env.data_folder->string() + ": " + ec.message());
  }
  env.browser_args = build_browser_args(settings.additional_browser_args, /*autoplay=*/true, settings.proxy_url);
  env.language = platform::user_ui_language();
  // The bridge's page API script comes first, then the scripts from page_scripts in its order.
  env.init_scripts.push_back(bridge::page_api_script());
  for (auto& s : detail::page_scripts(state)) env.init_scripts.push_back(std::move(s));
  env.bridge.world = std::string(bridge::SCRIPT_WORLD);
  env.bridge.handler = std::string(bridge::MESSAGE_HANDLER);
  // Only the top frame's script receives the bridge key; the script for all frames is built
  // without it.
  env.bridge.top_frame_script = bridge::top_frame_script(state.bridge_key);
  env.bridge.all_frames_script = bridge::all_frames_script();
  std::weak_ptr<detail::AppState> weak = handle.state();
  env.bridge.on_message = [weak](Window& window, const std::string& message) -> std::optional<std::string> {
    auto s = weak.lock();
    if (!s) return std::nullopt;
    // Each message gets a temporary handle over the locked state; once the state is gone, messages
    // get no answer.
    return answer_page_message(ApplicationHandle(std::move(s)), window, message);
  };
  env.window_icon = state.context->default_window_icon;
  return env;
}

std::expected<void, std::string> create_window(const ApplicationHandle& handle, const WindowSettings& settings) {
  auto& state = *handle.state();
  // The web view is prepared (its data folder made) before the answer of the runtime check is
  // acted on: a missing runtime is met only when the web view itself is created.
  auto env = prepare_webview(handle, settings);
  if (!env) return std::unexpected(env.error());
  if (!state.web_runtime_available) {
    state.backend->show_missing_runtime_dialog();
    return std::unexpected("the web view runtime is not installed");
  }
  std::weak_ptr<detail::AppState> weak = handle.state();
  platform::WindowCallbacks callbacks;
  // Every plug-in sees each window event, Destroyed included, before the window leaves the list.
  callbacks.on_event = [weak](Window& window, const WindowEvent& event) {
    auto state = weak.lock();
    if (!state) return;
    ApplicationHandle h(state);
    for (const auto& p : state->plugins) p->on_window_event(h, window, event);
    if (event.kind == WindowEventKind::Destroyed) {
      {
        std::lock_guard lock(state->windows_mutex);
        std::erase_if(state->windows, [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
      }
      // Closing the last window ends the loop without changing exit_code, so the process ends with
      // whatever it holds, 0 by default.
      if (state->windows.empty()) state->backend->quit_loop();
    }
  };
  auto window = state.backend->create_window(settings, *env, std::move(callbacks));
  if (!window) return std::unexpected(window.error());
  {
    std::lock_guard lock(state.windows_mutex);
    // Added under the lock for readers on other threads, and before on_window_created, so plug-ins
    // can find it through the handle.
    state.windows.push_back(*window);
  }
  for (const auto& p : state.plugins) p->on_window_created(handle, **window);
  if (settings.visible) (*window)->show();
  if (settings.focus && settings.visible) (*window)->set_focus();
  return {};
}

}  // namespace

// The result only ever carries an error from before the loop runs, because every path after
// run_loop ends the process.
std::expected<void, RunError> run_application(ApplicationBuilder builder, ApplicationContext context) {
  auto state = std::make_shared<detail::AppState>();
  state->context = std::make_unique<ApplicationContext>(std::move(context));
  state->bridge_key = bridge::make_bridge_key();
  state->executable = platform::executable();
  state->command_line = platform::command_line();
  state->plugins = detail::builtin_plugins();
  for (auto& p : builder.take_plugins()) state->plugins.push_back(std::move(p));
  SetupHook setup = builder.take_setup_hook();
  ApplicationHandle handle(state);

  // 1. Build: the plug-ins, in order, each with its configuration entry or null.
  static const nlohmann::json kNull;
  for (const auto& p : state->plugins) {
    const auto& entries = state->context->config.plugins;
    auto it = entries.find(p->name());
    auto ok = p->initialize(handle, it == entries.end() ? kNull : it->second);
    // The first failing plug-in stops the run; the plug-ins after it are not initialised.
    if (!ok) return std::unexpected(RunError{RunError::Kind::PluginInitialization, std::string(p->name()), ok.error()});
  }

  // The end of the session ends the loop as closing the last window does, so that the end-of-loop
  // work still runs. Only now: a launch that hands over above still ends at once on a signal.
  platform::route_end_signals_to_main_loop([weak = std::weak_ptr<detail::AppState>(state)] {
    if (auto s = weak.lock(); s && s->backend) s->backend->quit_loop();
  });

  // 2. The event loop: opened only now, so that a launch that ended above never touched the display.
  auto backend = platform::make_backend();
  if (!backend) return std::unexpected(RunError{RunError::Kind::EventLoop, {}, backend.error()});
  state->backend = std::move(*backend);
  if (auto ok = state->backend->init_gui(); !ok) {
    return std::unexpected(RunError{RunError::Kind::EventLoop, {}, ok.error()});
  }
  // Queried once here; create_window reads this flag for every window.
  state->web_runtime_available = state->backend->web_runtime_available();
  {
    std::weak_ptr<detail::AppState> weak = state;
    // Serves the application's assets over the local protocol by request path. No assets or no
    // match gives no response, and the MIME type comes from the found asset's key.
    state->backend->set_local_protocol_handler([weak](const std::string& path) -> std::optional<platform::LocalResponse> {
      auto s = weak.lock();
      if (!s || !s->context->assets) return std::nullopt;
      auto found = serve_asset(*s->context->assets, path);
      if (!found) return std::nullopt;
      return platform::LocalResponse{std::move(found->bytes), std::string(asset_mime_type(found->key))};
    });
  }

  // Runs on the main thread once run_loop starts. Windows marked create are made in config order,
  // then the assets' setup and the setup hook run on an Application over the same handle; any
  // failure ends the process through fail_setup.
  platform::post_to_main_loop([handle, setup = std::move(setup)]() mutable {
    auto& state = *handle.state();
    for (const auto& settings : state.context->config.windows) {
      if (!settings.create) continue;
      if (auto ok = create_window(handle, settings); !ok) {
        // No set-up hook and no task has run yet, so nothing else uses the plug-ins: release
        // them, so that they close what they opened (the hand-off endpoint) before the exit.
        state.plugins.clear();
        fail_setup(ok.error());
      }
    }
    Application app(handle);
    state.context->assets->setup(app);
    SetupHook hook = std::move(setup);
    if (auto ok = hook(app); !ok) fail_setup(ok.error());
  });

  // Blocks until quit_loop is called by exit, restart_application, the last window's Destroyed
  // event or an end signal.
  state->backend->run_loop();

  // 3. The loop ended: the plug-ins' end-of-loop work, then the process ends, or on a restart
  // request the program starts again (after the instance lock is free) and the process ends with 0.
  bool restart = false;
  {
    std::lock_guard lock(state->loop_end_mutex);
    // Set under the mutex that restart_application checks, so a restart asked for after this point
    // is carried out by that call.
    state->loop_ended = true;
    restart = state->restart_requested;
  }
  for (const auto& p : state->plugins) p->on_loop_end(handle);
  if (restart) {
    start_again(*state);
    exit_process(0);
  }
  exit_process(state->exit_code);
}

}  // namespace transom
