// Launches of the real program that meet through the instance lock and the hand-off endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "handoff_codec.hpp"
#include "test_process.hpp"

using namespace plugin_tests;
using namespace std::string_literals;
namespace si = transom::single_instance;
using Clock = std::chrono::steady_clock;

#ifndef TEST_PROGRAM_REPORTS_HANDOFFS
#define TEST_PROGRAM_REPORTS_HANDOFFS 0
#endif

namespace {

constexpr bool kReports = TEST_PROGRAM_REPORTS_HANDOFFS != 0;
// The shell's own host program, which reports each hand-off it receives: the tests that count
// hand-offs use it whatever the program under test is.
constexpr const char* kHost = HOST_PROGRAM;

int lock_byte(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

int connect_to(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

enum class Answer { Reply, ClosedWithoutReply, Nothing };

// What the other side does within `timeout`: answers, closes without answering, or nothing.
Answer await_answer(int fd, std::chrono::milliseconds timeout, std::uint64_t* value = nullptr) {
  std::array<unsigned char, si::REPLY_SIZE> buf{};
  std::size_t got = 0;
  auto end = Clock::now() + timeout;
  while (got < buf.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return Answer::Nothing;
    ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n <= 0) return Answer::ClosedWithoutReply;
    got += static_cast<std::size_t>(n);
  }
  if (value) *value = si::decode_reply(buf);
  return Answer::Reply;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << "no virtual display" << display.errors(); }

  std::filesystem::path lock_path() const { return folders.runtime / "us.quorrindel.calderwisp-sim"; }
  std::filesystem::path endpoint_path() const { return folders.runtime / "us.quorrindel.calderwisp-siw"; }

  // Somebody listens on the endpoint (a connection that sends nothing is simply dropped).
  bool endpoint_answers() const {
    int fd = connect_to(endpoint_path());
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  Child launch(std::vector<std::string> args = {}, const std::filesystem::path& out = {}, Env env = {},
               const char* program = TEST_PROGRAM) {
    args.insert(args.begin(), program);
    Env all = folders.env(display);
    for (auto& [k, v] : env) all[k] = v;
    return spawn({args, all, folders.work, out, folders.next_stderr_path()});
  }

  // The program's windows on the display.
  std::size_t windows() {
    auto out = run_output({"xdotool", "search", "--onlyvisible", "--name", "^Brimvale$"}, {{"DISPLAY", display.name()}});
    return out ? count_lines(*out) : 0;
  }

  // Starts the running instance and waits until it listens and shows its window.
  Child start_running(const std::filesystem::path& out, unsigned long* window = nullptr) {
    Child c = launch({}, out);
    EXPECT_TRUE(wait_until([&] { return endpoint_answers(); }, 30s)) << "no endpoint" << c.errors();
    auto w = x.window_of(c.pid(), "Brimvale", 30s);
    EXPECT_TRUE(w.has_value()) << "no window" << c.errors();
    if (window && w) *window = *w;
    return c;
  }

  UserFolders folders;
  VirtualDisplay display;
  XQuery x{display.name()};
};

TEST_F(SingleInstance, LaterLaunchHandsOverWithoutWaitingAndTheWindowComesForward) {
  const auto out = folders.root / "first.out";
  unsigned long window = 0;
  Child first = start_running(out, &window);
  ASSERT_NE(window, 0u);

  // Minimized first, so that coming forward is visible.
  ASSERT_TRUE(x.run({"xdotool", "windowminimize", std::to_string(window)}));
  ASSERT_TRUE(wait_until([&] { return x.has_state(window, "_NET_WM_STATE_HIDDEN"); }, 10s));

  auto start = Clock::now();
  Child second = launch({"one", "two three", "\xFF"});
  auto code = second.wait_exit(10s);
  auto took = Clock::now() - start;
  ASSERT_EQ(code, 0) << second.errors();
  // Answered, not waited out: well under the 10 s deadline. How fast a hand-off is, is the
  // hand-off benchmark's to say (bench/single_instance); a loaded machine of 2 cores can take
  // seconds to start a process.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  if (kReports) {
    const std::string line =
        "second-instance\t" + folders.work.string() + "\t" + TEST_PROGRAM + "\tone\ttwo three\t\xEF\xBF\xBD\n";
    EXPECT_TRUE(wait_until([&] { return read_file(out) == line; }, 5s)) << read_file(out);
  }
  EXPECT_TRUE(wait_until([&] { return x.active_window() == window && !x.has_state(window, "_NET_WM_STATE_HIDDEN"); }, 10s));
  EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, LockHeldWithoutEndpointMakesTheLaunchIndependent) {
  int fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lock_byte(fd, F_RDLCK), 0);

  Child launched = launch();
  EXPECT_TRUE(x.window_of(launched.pid(), "Brimvale", 30s).has_value()) << "the launch did not run on" << launched.errors();
  EXPECT_TRUE(launched.running());
  EXPECT_FALSE(std::filesystem::exists(endpoint_path())) << "an independent instance receives no hand-offs";
  // It holds nothing: once the lock is free, the next launch becomes the running instance.
  close(fd);
  Child next = launch();
  EXPECT_TRUE(wait_until([&] { return endpoint_answers(); }, 30s)) << "the next launch did not take over";
  EXPECT_TRUE(launched.running());
}

TEST_F(SingleInstance, SilentRunningInstanceCostsTenSecondsThenExitZeroTouchingNothing) {
  int lock = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(lock_byte(lock, F_WRLCK), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, endpoint_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // and never accepts, reads or answers

  auto start = Clock::now();
  Child launched = launch({"x"});
  auto code = launched.wait_exit(30s);
  auto took = Clock::now() - start;
  ASSERT_EQ(code, 0) << launched.errors();
  EXPECT_GE(took, 10s);
  // The upper side only tells the deadline from none (the wait above gives up at 30 s); a loaded
  // machine of 2 cores can take seconds to start and end a process.
  EXPECT_LT(took, 20s);
  // A launch that hands over makes no folder and no file of the application's.
  EXPECT_TRUE(std::filesystem::is_empty(folders.config));
  EXPECT_TRUE(std::filesystem::is_empty(folders.data));
  close(listener);
  close(lock);
}

TEST_F(SingleInstance, CleanExitRemovesTheEndpointThenFreesTheLock) {
  unsigned long window = 0;
  Child first = start_running({}, &window);
  ASSERT_TRUE(x.run({"wmctrl", "-i", "-c", std::to_string(window)}));
  ASSERT_EQ(first.wait_exit(30s), 0) << first.errors();
  EXPECT_FALSE(std::filesystem::exists(endpoint_path()));
  int fd = open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lock_byte(fd, F_WRLCK), 0) << "the lock is still held";
  close(fd);
}

TEST_F(SingleInstance, StaleEndpointOfAKilledInstanceIsReplaced) {
  {
    Child killed = start_running({});
    killed.kill_now(SIGKILL);
    ASSERT_TRUE(killed.wait_exit(10s).has_value());
  }
  ASSERT_TRUE(std::filesystem::exists(endpoint_path())) << "the killed instance left its endpoint";
  ASSERT_FALSE(endpoint_answers());

  const auto out = folders.root / "next.out";
  Child next = start_running(out);
  EXPECT_TRUE(endpoint_answers());

  Child later = launch({"again"});
  EXPECT_EQ(later.wait_exit(10s), 0) << later.errors();
  if (kReports) {
    EXPECT_TRUE(wait_until([&] { return count_lines(read_file(out)) == 1; }, 5s));
  }
  EXPECT_TRUE(next.running());
}

// In a child process of the tests (root): becomes the user "nobody" (65534) but keeps the right
// to pass the private folder's permissions, so that only a peer check can tell it from the test's
// own user. The name of the step that failed, or null.
const char* become_nobody_passing_folders() {
  prctl(PR_SET_KEEPCAPS, 1);
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return "setresuid";
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  caps[0].effective = caps[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  if (syscall(SYS_capset, &header, caps) != 0) return "capset";
  return nullptr;
}

// Connects as another user (become_nobody_passing_folders), so only the endpoint's own peer
// check can turn it away.
Answer answer_to_foreign_user(const std::filesystem::path& endpoint, const std::string& frame) {
  int result[2];
  if (pipe(result) != 0) return Answer::Nothing;
  pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    if (become_nobody_passing_folders() != nullptr) _exit(2);
    int fd = connect_to(endpoint);
    if (fd < 0) _exit(4);
    send_all(fd, frame);
    char a = static_cast<char>(await_answer(fd, 5s));
    (void)!write(result[1], &a, 1);
    _exit(0);
  }
  close(result[1]);
  char a = 'x';
  bool got = read(result[0], &a, 1) == 1;
  close(result[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return got ? static_cast<Answer>(a) : Answer::Nothing;
}

TEST_F(SingleInstance, PeersThatBreakTheRulesAreDroppedWithoutBlockingTheLoop) {
  const auto out = folders.root / "first.out";
  Child first = start_running(out);

  // A slow peer: half a header, then nothing.
  int slow = connect_to(endpoint_path());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(send_all(slow, si::encode_frame(si::COPYDATA_TAG_NUL_SEPARATED, "dir").substr(0, 5)));
  auto slow_since = Clock::now();

  // Over the size cap: dropped on the header alone.
  int big = connect_to(endpoint_path());
  ASSERT_GE(big, 0);
  std::string header = si::encode_frame(si::COPYDATA_TAG_NUL_SEPARATED, "").substr(0, 8) + "\x01\x00\x80\x00"s;
  ASSERT_TRUE(send_all(big, header));
  EXPECT_EQ(await_answer(big, 5s), Answer::ClosedWithoutReply);
  close(big);

  // Another user.
  if (geteuid() == 0) {
    EXPECT_EQ(answer_to_foreign_user(endpoint_path(), si::encode_frame(si::COPYDATA_TAG_NUL_SEPARATED, "/\0prog"s)),
              Answer::ClosedWithoutReply);
  }

  // A tag nobody knows is answered and changes nothing; the older payload is understood.
  int unknown = connect_to(endpoint_path());
  ASSERT_TRUE(send_all(unknown, si::encode_frame(7, "ignored")));
  std::uint64_t value = 0;
  EXPECT_EQ(await_answer(unknown, 5s, &value), Answer::Reply);
  EXPECT_EQ(value, si::HANDOFF_ACCEPTED);
  close(unknown);
  int older = connect_to(endpoint_path());
  ASSERT_TRUE(send_all(older, si::encode_frame(si::COPYDATA_TAG_PIPE_SEPARATED, "C:\\dir|a|b\0zz"s)));
  EXPECT_EQ(await_answer(older, 5s), Answer::Reply);
  close(older);

  // Meanwhile a real launch is served at once.
  Child second = launch({"real"});
  EXPECT_EQ(second.wait_exit(10s), 0) << second.errors();
  if (kReports) {
    EXPECT_TRUE(wait_until([&] { return count_lines(read_file(out)) == 2; }, 5s));
    std::string text = read_file(out);
    EXPECT_NE(text.find("second-instance\tC:\\dir\ta\tb\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\treal\n"), std::string::npos) << text;
  }

  // The slow peer is dropped at its deadline, unanswered.
  EXPECT_EQ(await_answer(slow, 20s), Answer::ClosedWithoutReply);
  EXPECT_GE(Clock::now() - slow_since, 9s);
  close(slow);
  EXPECT_TRUE(first.running());
  if (kReports) {
    EXPECT_EQ(count_lines(read_file(out)), 2u) << read_file(out);
  }
}


// A listener of another user at an endpoint: a child process that drops to "nobody", keeping the
// right to pass the private folder's permissions so that it can listen there, then takes every
// connection in turn and reports each on a pipe ("c") with every byte it brings ("b <count>").
// Told to end, it reports "done" once it has read all that had come.
class ForeignListener {
 public:
  explicit ForeignListener(const std::filesystem::path& endpoint) {
    int report[2], control[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(control[1]);
      serve(endpoint, report[1], control[0]);
    }
    close(report[1]);
    close(control[0]);
    report_ = report[0];
    control_ = control[1];
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
    if (control_ >= 0) close(control_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // Its first report: "listening", or the step that failed and why.
  std::string started() { return next_line(10s); }

  // Ends it and sums up what it reported: the connections it took, the bytes they brought.
  std::pair<int, std::size_t> finish() {
    close(std::exchange(control_, -1));
    int connections = 0;
    std::size_t bytes = 0;
    for (;;) {
      const std::string line = next_line(10s);
      if (line == "done") break;
      if (line.empty()) {
        ADD_FAILURE() << "the listener did not end in time";
        break;
      }
      if (line == "c") ++connections;
      else if (line.starts_with("b ")) bytes += std::stoul(line.substr(2));
      else ADD_FAILURE() << "the listener said: " << line;
    }
    waitpid(std::exchange(pid_, -1), nullptr, 0);
    return {connections, bytes};
  }

 private:
  static void say(int fd, const std::string& line) { (void)!write(fd, (line + "\n").data(), line.size() + 1); }

  // Readable: data (or the end) on `fd`, else the control pipe's end, which ends the child.
  static bool wait_readable(int fd, int control) {
    pollfd p[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
    while (poll(p, 2, -1) < 0) {
    }
    return p[0].revents != 0;
  }

  [[noreturn]] static void serve(const std::filesystem::path& endpoint, int report, int control) {
    auto fail = [&](const char* step) {
      say(report, std::string(step) + " failed: " + std::strerror(errno));
      _exit(1);
    };
    if (const char* step = become_nobody_passing_folders()) fail(step);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, endpoint.c_str(), sizeof addr.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    if (listen(listener, SOMAXCONN) != 0) fail("listen");
    say(report, "listening");
    while (wait_readable(listener, control)) {
      int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      say(report, "c");
      bool more = true;
      while (more && wait_readable(c, control)) {
        char buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n > 0) say(report, "b " + std::to_string(n));
        more = n > 0 || (n < 0 && errno == EINTR);
      }
      close(c);
      if (more) break;  // told to end while the connection was open
    }
    say(report, "done");
    _exit(0);
  }

  // The next report line; empty when none comes within `timeout`.
  std::string next_line(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{report_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char buf[4096];
      ssize_t n = read(report_, buf, sizeof buf);
      if (n <= 0) return {};
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int control_ = -1;
  std::string buffered_;
};

TEST_F(SingleInstance, AnEndpointOfAnotherUserIsToldNothing) {
  // The lock is held, and another user listens at the endpoint: whatever it is, the launch sends
  // it nothing of this user's (the command line, the working folder), and runs on by itself once
  // nobody of its own answers.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
  int lock = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(lock_byte(lock, F_WRLCK), 0);
  ForeignListener foreign(endpoint_path());
  ASSERT_EQ(foreign.started(), "listening");

  Child launched = launch({"private argument"});
  EXPECT_TRUE(x.window_of(launched.pid(), "Brimvale", 30s).has_value()) << "the launch did not run on" << launched.errors();
  EXPECT_TRUE(launched.running());
  const auto [connections, bytes] = foreign.finish();
  EXPECT_GT(connections, 0) << "the launch never reached the endpoint: nothing was tested";
  EXPECT_EQ(bytes, 0u) << "sent to another user's listener";
  close(lock);
}

// One launch's arguments: mostly a few, every tenth about 1 MB in 20,000 arguments.
std::vector<std::string> burst_args(int i) {
  std::vector<std::string> args{"burst-" + std::to_string(i)};
  const int extra = i % 10 == 0 ? 20'000 : i % 10 == 5 ? 1'000 : 3;
  for (int k = 0; k < extra; ++k) args.push_back(std::string(49, static_cast<char>('a' + k % 26)));
  return args;
}

TEST_F(SingleInstance, BurstOfAHundredLaunchesIsAnsweredInTurn) {
  const auto out = folders.root / "running.out";
  Child running = launch({}, out, {}, kHost);
  ASSERT_TRUE(wait_until([&] { return endpoint_answers(); }, 30s));

  std::vector<Child> burst;
  for (int i = 0; i < 100; ++i) burst.push_back(launch(burst_args(i), {}, {}, kHost));
  for (auto& c : burst) ASSERT_EQ(c.wait_exit(60s), 0) << c.errors();

  // Every launch was heard, once.
  std::string text;
  ASSERT_TRUE(wait_until([&] { return count_lines(text = read_file(out)) >= 100; }, 10s)) << count_lines(text) << " of 100";
  for (int i = 0; i < 100; ++i) {
    const std::string marker = "\tburst-" + std::to_string(i) + "\t";
    auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << "launch " << i << " was not answered";
    EXPECT_EQ(text.find(marker, at + 1), std::string::npos) << "launch " << i << " was heard twice";
  }
  EXPECT_EQ(count_lines(text), 100u);
  EXPECT_TRUE(running.running());
}

TEST_F(SingleInstance, CrashDuringABurstLeavesOneInstanceThatLaterLaunchesHandOverTo) {
  Child crashed = launch({}, {}, {}, kHost);
  ASSERT_TRUE(wait_until([&] { return endpoint_answers(); }, 30s));

  const auto out = folders.root / "burst.out";  // what the launch that takes over receives
  std::vector<Child> burst;
  for (int i = 0; i < 30; ++i) {
    if (i == 10) crashed.kill_now(SIGKILL);
    burst.push_back(launch({"burst-" + std::to_string(i)}, out, {}, kHost));
  }
  ASSERT_TRUE(crashed.wait_exit(10s).has_value());

  // All but one hand over and end; the one left is the running instance.
  auto ended = [&] { return std::count_if(burst.begin(), burst.end(), [](Child& c) { return !c.running(); }); };
  EXPECT_TRUE(wait_until([&] { return ended() >= 29; }, 60s)) << ended() << " of 30 ended";
  std::vector<Child*> left;
  for (auto& c : burst) {
    if (c.running()) left.push_back(&c);
    else EXPECT_EQ(c.wait_exit(0ms), 0);
  }
  ASSERT_EQ(left.size(), 1u) << "instances after the crash";
  ASSERT_TRUE(x.window_of(left[0]->pid(), "Brimvale", 30s).has_value()) << left[0]->errors();
  EXPECT_EQ(windows(), 1u);

  Child next = launch({"next"}, {}, {}, kHost);
  EXPECT_EQ(next.wait_exit(10s), 0) << next.errors();
  EXPECT_TRUE(wait_until([&] { return read_file(out).find("\tnext\n") != std::string::npos; }, 10s)) << read_file(out);
  EXPECT_TRUE(left[0]->running());
  EXPECT_EQ(windows(), 1u);
}

TEST_F(SingleInstance, EveryLaunchInOneEnvironmentChoosesTheSamePlace) {
  const auto tmp = folders.root / "tmp";
  std::filesystem::create_directories(tmp);
  const auto fallback = tmp / ("transom-" + std::to_string(geteuid()));
  const auto read_only = folders.root / "read-only";
  std::filesystem::create_directories(read_only);
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Case {
    const char* name;
    std::filesystem::path runtime;  // $XDG_RUNTIME_DIR
    std::filesystem::path chosen;   // where the lock must be
  };
  std::vector<Case> cases = {
      {"missing", folders.root / "not yet" / "run", folders.root / "not yet" / "run"},
      {"too long for a socket path", folders.root / std::string(100, 'r'), fallback},
  };
  if (geteuid() != 0) cases.push_back({"read-only", read_only, fallback});  // root writes there all the same
  std::filesystem::create_directories(cases[1].runtime);
  std::filesystem::permissions(cases[1].runtime, std::filesystem::perms::owner_all);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Env env{{"XDG_RUNTIME_DIR", c.runtime.string()}, {"TMPDIR", tmp.string()}};
    Child first = launch({}, folders.root / "first.out", env);  // its error stream stays ours
    ASSERT_TRUE(x.window_of(first.pid(), "Brimvale", 30s).has_value()) << first.errors();
    Child second = launch({"again"}, folders.root / "second.out", env);
    EXPECT_EQ(second.wait_exit(10s), 0) << "the second launch did not hand over" << second.errors();
    EXPECT_TRUE(std::filesystem::exists(c.chosen / "us.quorrindel.calderwisp-sim"));
    EXPECT_EQ(windows(), 1u);
    first.kill_now(SIGKILL);
    ASSERT_TRUE(first.wait_exit(10s).has_value());
    ASSERT_TRUE(wait_until([&] { return windows() == 0; }, 10s));
  }
}

}  // namespace
