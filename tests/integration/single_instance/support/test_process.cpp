#include "test_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace plugin_tests {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::filesystem::path make_temp_root() {
  char tmpl[] = "/tmp/transom-plugin-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

// The child's side of a spawn: its own process group, the merged environment, then exec.
[[noreturn]] void exec_child(const Launch& launch, int stdout_fd, int stderr_fd, int keep_fd) {
  setpgid(0, 0);
  if (stdout_fd >= 0) dup2(stdout_fd, 1);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  if (stdout_fd < 0) dup2(null, 1);  // helpers without captured output stay quiet altogether
  if (stderr_fd >= 0) {
    dup2(stderr_fd, 2);
  } else if (stdout_fd < 0) {
    dup2(null, 2);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keep_fd) close(fd);
  }
  for (const auto& [k, v] : launch.env) setenv(k.c_str(), v.c_str(), 1);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int open_output(const std::filesystem::path& path) {
  return path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Child spawn_keeping(const Launch& launch, int keep_fd) {
  int out = open_output(launch.stdout_path);
  int err = open_output(launch.stderr_path);
  pid_t pid = fork();
  if (pid == 0) exec_child(launch, out, err, keep_fd);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  setpgid(pid, pid);  // also from here, so it holds before we ever signal the group
  return Child(pid, open_pidfd(pid), launch.stderr_path);
}

}  // namespace

UserFolders::UserFolders() : root(make_temp_root()) {
  runtime = root / "runtime";
  config = root / "config";
  data = root / "data";
  cache = root / "cache";
  home = root / "home";
  work = root / "work dir";
  for (const auto& d : {runtime, config, data, cache, home, work}) std::filesystem::create_directories(d);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

UserFolders::~UserFolders() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

namespace {

Env folder_env(const UserFolders& f) {
  return {{"XDG_RUNTIME_DIR", f.runtime.string()},
          {"XDG_CONFIG_HOME", f.config.string()},
          {"XDG_DATA_HOME", f.data.string()},
          {"XDG_CACHE_HOME", f.cache.string()},
          {"HOME", f.home.string()},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"}};
}

}  // namespace

Env UserFolders::env(const VirtualDisplay& display) const {
  Env e = folder_env(*this);
  e["DISPLAY"] = display.name();
  e["DBUS_SESSION_BUS_ADDRESS"] = display.bus();
  return e;
}

std::filesystem::path UserFolders::next_stderr_path() { return root / ("stderr-" + std::to_string(++launches_)); }

std::string Child::errors() const {
  if (stderr_path_.empty()) return {};
  return "\n--- error stream of pid " + std::to_string(pid_) + ":\n" + read_file(stderr_path_);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    status_ = o.status_;
    stderr_path_ = std::move(o.stderr_path_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    // Still ours (at worst a zombie not yet reaped), so its group id cannot have been reused.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  pollfd p{pidfd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return std::nullopt;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

bool Child::running() { return !wait_exit(0ms).has_value(); }

void Child::kill_now(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

Child spawn(const Launch& launch) { return spawn_keeping(launch, -1); }

std::optional<std::string> run_output(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout) {
  char tmpl[] = "/tmp/transom-plugin-out-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return std::nullopt;
  close(fd);
  Child c = spawn({argv, env, {}, tmpl});
  auto code = c.wait_exit(timeout);
  std::string out = read_file(tmpl);
  unlink(tmpl);
  if (!code || *code != 0) return std::nullopt;
  return out;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Starts `launch` with the write end of a pipe as its last argument's file descriptor (its own
// number appended to argv[last]) and returns the first line it writes there, within `timeout`.
std::string first_line_from(Child& child, Launch launch, std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  launch.argv.back() += std::to_string(fds[1]);
  // The write end must survive the exec: exec_child closes every other descriptor.
  fcntl(fds[1], F_SETFD, 0);
  child = spawn_keeping(launch, fds[1]);
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  auto end = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  auto eol = line.find('\n');
  return eol == std::string::npos ? std::string{} : line.substr(0, eol);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  Env own = folder_env(folders_);
  // Xvfb picks a free display number itself, but two servers starting at once can still meet on
  // one (a server that finds the number's socket taken by the other gives up): a few tries, each
  // on a number that is free then. -noreset: a display whose last client has just gone does not
  // reset under the next one.
  std::string number;
  for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
    number = first_line_from(
        xvfb_, {{"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-displayfd", ""}, own, {},
                {}, folders_.next_stderr_path()}, 15s);
  }
  if (number.empty()) return;
  own["DISPLAY"] = ":" + number;
  // An address where no bus listens: the programs under test use no session bus of their own,
  // and without an address each toolkit process would launch one through the X server (with the
  // accessibility bus behind it), daemons that outlive the test, race with the programs started
  // beside them and hold the user's file watches until the limit is reached.
  std::string bus = "unix:path=" + (folders_.runtime / "no-session-bus").string();
  own["DBUS_SESSION_BUS_ADDRESS"] = bus;
  wm_ = spawn({{"openbox", "--sm-disable"}, own, {}, {}, folders_.next_stderr_path()});
  bool managed = wait_until(
      [&] {
        auto out = run_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", own["DISPLAY"]}}, 5s);
        return out && out->find("window id") != std::string::npos;
      },
      15s);
  if (managed) {
    name_ = own["DISPLAY"];
    bus_ = bus;
  }
}

std::optional<unsigned long> XQuery::window_of(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
  // A search fails outright when some other window goes away while it runs: ask again.
  std::optional<unsigned long> found;
  wait_until(
      [&] {
        auto out = run_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"},
                              env_, 5s);
        if (out && !out->empty()) found = std::stoul(*out);
        return found.has_value();
      },
      timeout);
  return found;
}

std::optional<Frame> XQuery::frame(unsigned long window) {
  auto info = run_output({"xwininfo", "-id", std::to_string(window)}, env_);
  auto extents = run_output({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"}, env_);
  if (!info || !extents) return std::nullopt;
  auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
    if (!std::regex_search(*info, m, std::regex(std::string(name) + ":\\s*(-?\\d+)"))) return std::nullopt;
    return std::stoi(m[1]);
  };
  std::smatch e;
  if (!std::regex_search(*extents, e, std::regex("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))) return std::nullopt;
  auto ax = field("Absolute upper-left X"), ay = field("Absolute upper-left Y"), w = field("Width"), h = field("Height");
  if (!ax || !ay || !w || !h) return std::nullopt;
  return Frame{*ax - std::stoi(e[1]), *ay - std::stoi(e[3]), *w, *h};
}

std::optional<unsigned long> XQuery::active_window() {
  auto out = run_output({"xdotool", "getactivewindow"}, env_);
  if (!out || out->empty()) return std::nullopt;
  return std::stoul(*out);
}

bool XQuery::has_state(unsigned long window, const std::string& atom) {
  auto out = run_output({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}, env_);
  return out && out->find(atom) != std::string::npos;
}

bool XQuery::run(const std::vector<std::string>& argv) { return run_output(argv, env_).has_value(); }

}  // namespace plugin_tests
