#pragma once
// The shell's application: builder, run sequence and the reference-counted handle that the
// program, its plug-ins and its tasks hold.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transom/plugin.hpp"
#include "transom/resource_table.hpp"
#include "transom/window.hpp"

namespace transom {

struct ApplicationContext;
struct ApplicationConfig;
class Application;
namespace detail {
struct AppState;
}

// Reference-counted handle to the running application. Copying it (or `clone`) shares the
// application; nothing is copied deeply. Every member may be called from any thread unless it
// says otherwise.
// The exit code of the loop's end that a restart asks for.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  ApplicationHandle clone() const { return *this; }
  explicit operator bool() const { return state_ != nullptr; }

  const ApplicationContext& context() const;
  const ApplicationConfig& config() const;

  // The program as it was started, recorded once when the run began: its command line (its own
  // path first) and its executable (empty when unknown). Any thread.
  const std::vector<std::string>& command_line() const;
  const std::filesystem::path& executable() const;

  // The window with that label, or nothing. Main thread only.
  std::shared_ptr<Window> get_window(std::string_view label) const;
  // All windows, in creation order. Main thread only.
  std::vector<std::shared_ptr<Window>> windows() const;

  // Runs `message` on the main loop (soon, in order of sending). Safe from any thread, also
  // before the loop runs: the message then waits for it.
  void send_event_loop_message(std::function<void()> message) const;

  // The registered plug-in of that name, or nullptr.
  Plugin* plugin(std::string_view name) const;
  template <typename T>
  T* plugin_as(std::string_view name) const {
    return dynamic_cast<T*>(plugin(name));
  }

  // The application's resource table (windows and web views: Window::resources()).
  ResourceTable& resources() const;

  // The shell's clean-up before exit, for a process that ends without the end of the loop: empties
  // the application's resource table, then for each window its table and a hide request posted to
  // the loop (not waited for), then each web view's table. Closes nothing, ends nothing. Any thread.
  void exit_cleanup() const;

  // Starts the program again, never returns. Asks the loop to end with RESTART_EXIT_CODE; when it
  // has ended and the end-of-loop work has run, the shell starts the program's executable with
  // its arguments after the first and the process ends with exit code 0. When the loop has
  // already ended (the request cannot be delivered), this thread runs exit_cleanup, starts the
  // program the same way and ends the process with exit code 0. Not from the main thread: it
  // blocks its thread until the process ends.
  [[noreturn]] void restart_application() const;

  // Asks the event loop to end; the end-of-loop work then runs and the process ends with `code`.
  void exit(int code) const;

  std::shared_ptr<detail::AppState> state() const { return state_; }

 private:
  std::shared_ptr<detail::AppState> state_;
};

// The application being set up, as the set-up hook sees it.
class Application {
 public:
  explicit Application(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

 private:
  ApplicationHandle handle_;
};

ApplicationHandle clone_application_handle(const Application& app);

// A one-shot set-up hook: called once, on the main thread, after the windows were created.
using SetupHook = std::function<std::expected<void, std::string>(Application&)>;

class ApplicationBuilder {
 public:
  ApplicationBuilder() = default;
  ApplicationBuilder(ApplicationBuilder&&) noexcept = default;
  ApplicationBuilder& operator=(ApplicationBuilder&&) noexcept = default;
  ApplicationBuilder(const ApplicationBuilder&) = delete;
  ApplicationBuilder& operator=(const ApplicationBuilder&) = delete;

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  std::vector<std::unique_ptr<Plugin>> take_plugins() { return std::move(plugins_); }
  SetupHook take_setup_hook() { return std::move(setup_); }

 private:
  friend ApplicationBuilder add_plugin(ApplicationBuilder, std::unique_ptr<Plugin>);
  friend ApplicationBuilder set_setup_hook(ApplicationBuilder, SetupHook);
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_ = [](Application&) -> std::expected<void, std::string> { return {}; };
};

ApplicationBuilder new_application_builder();
// Removes (and releases) every plug-in of the same name, then appends `plugin`.
ApplicationBuilder add_plugin(ApplicationBuilder builder, std::unique_ptr<Plugin> plugin);
// Replaces the set-up hook; the earlier one is released.
ApplicationBuilder set_setup_hook(ApplicationBuilder builder, SetupHook hook);

// Why a run could not build or start the application.
struct RunError {
  enum class Kind { PluginInitialization, EventLoop, Setup } kind;
  std::string plugin;   // PluginInitialization: the plug-in's name
  std::string message;
  // The error's debug form, as failure reports print it.
  std::string debug() const;
};

// Builds the application from the context and runs it: plug-ins, event loop, windows, set-up
// hook. Returns only with an error (or after the loop ended in a test build of the shell); the
// regular end of the loop ends the process itself.
std::expected<void, RunError> run_application(ApplicationBuilder builder, ApplicationContext context);

// Ends the process at once with `code` after flushing the standard streams; no destructors run.
[[noreturn]] void exit_process(int code);

// Writes a failure report ("thread '<name>' failed at <location>:\n<message>") to the error stream.
void write_failure_report(std::string_view location, std::string_view message);

}  // namespace transom
