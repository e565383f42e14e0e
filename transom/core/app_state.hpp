#pragma once
// The shared state behind ApplicationHandle (private to the shell).
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transom/application.hpp"
#include "transom/context.hpp"
#include "transom/drop_lines.hpp"
#include "transom/platform/loop_timer.hpp"
#include "transom/platform.hpp"

namespace transom::detail {

struct AppState {
  std::unique_ptr<ApplicationContext> context;
  std::vector<std::unique_ptr<Plugin>> plugins;      // the shell's built-ins, then the program's
  std::vector<std::shared_ptr<Window>> windows;      // changed on the main thread only, under windows_mutex
  std::mutex windows_mutex;                          // for readers on other threads (exit_cleanup)
  ResourceTable resources;                           // the application's own
  std::unique_ptr<platform::Backend> backend;
  std::atomic<int> exit_code{0};
  bool web_runtime_available = true;
  // The restart: the program as it was started, and whether the loop's end starts it again.
  std::filesystem::path executable;
  std::vector<std::string> command_line;
  std::mutex loop_end_mutex;
  bool loop_ended = false;         // the loop can no longer be asked to end
  bool restart_requested = false;  // its end starts the program again
  std::string bridge_key;  // this run's page-script bridge key; only the top frames' bridge world holds it
  bridge::DropLines drop_lines;  // main thread only
  std::map<std::string, platform::LoopTimer, std::less<>> drop_line_flushes;  // by web view label
};

// The shell's own plug-ins, initialised before the program's.
std::vector<std::unique_ptr<Plugin>> builtin_plugins();

// The page scripts every page of the application runs first.
std::vector<std::string> page_scripts(const AppState& state);

}  // namespace transom::detail
