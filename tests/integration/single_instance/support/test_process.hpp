#pragma once
// Support for tests that run real processes on a virtual display of their own: temporary user
// folders, child processes with bounded waits, an Xvfb + openbox display, and X queries through
// the usual command-line tools.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace plugin_tests {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

class VirtualDisplay;

// Fresh private user folders for one test; removed at the end.
struct UserFolders {
  UserFolders();
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  std::filesystem::path root, runtime, config, data, cache, home, work;
  // The environment a launch of the program gets (on top of the test's own): these folders,
  // and the display with its session bus.
  Env env(const VirtualDisplay& display) const;
  // A file of its own under root for the error stream of one more launch.
  std::filesystem::path next_stderr_path();

 private:
  int launches_ = 0;
};

// A child process, killed (with its whole process group) if still running at the end.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int pidfd, std::filesystem::path stderr_path = {})
      : pid_(pid), pidfd_(pidfd), stderr_path_(std::move(stderr_path)) {}
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), status_(o.status_),
        stderr_path_(std::move(o.stderr_path_)) {}
  Child& operator=(Child&& o) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // What it wrote to its error stream so far, labelled for a failure message (when it was kept).
  std::string errors() const;
  // The exit code once it ended within `timeout` (128 + signal when killed), else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void kill_now(int signal = 9);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_path_;
};

struct Launch {
  std::vector<std::string> argv;
  Env env;                              // added to the test's environment
  std::filesystem::path cwd;            // empty: the test's own
  std::filesystem::path stdout_path;    // empty: /dev/null
  std::filesystem::path stderr_path;    // empty: the test's own with stdout_path, else /dev/null
};
Child spawn(const Launch& launch);

// Runs a command to its end (bounded) and returns its standard output; nothing on failure.
std::optional<std::string> run_output(const std::vector<std::string>& argv, const Env& env,
                                      std::chrono::milliseconds timeout = 10s);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

std::string read_file(const std::filesystem::path& path);

// Xvfb (1920x1080) on a free display number, with openbox managing it and no session bus. Both
// run in user folders of their own, so that nothing of one test's display is shared with another's.
class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& name() const { return name_; }  // ":N"
  const std::string& bus() const { return bus_; }    // the session bus address programs get
  bool ok() const { return !name_.empty(); }
  // What Xvfb and openbox wrote to their error streams, for a failure message.
  std::string errors() const { return xvfb_.errors() + wm_.errors(); }

 private:
  UserFolders folders_;
  Child xvfb_, wm_;
  std::string name_, bus_;
};

struct Frame {
  int x = 0, y = 0;          // the frame's top-left corner
  int width = 0, height = 0;  // the client area
  bool operator==(const Frame&) const = default;
};

// X queries on one display.
class XQuery {
 public:
  explicit XQuery(std::string display) : env_{{"DISPLAY", std::move(display)}} {}
  // The top-level window of process `pid` titled `title`, waiting for it to be mapped.
  std::optional<unsigned long> window_of(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
  std::optional<Frame> frame(unsigned long window);
  std::optional<unsigned long> active_window();
  bool has_state(unsigned long window, const std::string& atom);  // e.g. "_NET_WM_STATE_MAXIMIZED_VERT"
  bool maximized(unsigned long window) {
    return has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  bool run(const std::vector<std::string>& argv);

 private:
  Env env_;
};

}  // namespace plugin_tests
