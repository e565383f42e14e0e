// Time of a launch that hands over: from exec to exit 0, with a running instance answering,
// paired run by run with an empty program linked with GLib alone (the least a GLib program pays
// at exec), and beside the time of `true`, in one run. A hand-off needs only the shell's base,
// its folders, the lock and the socket: the window backend and the update component are loaded
// later, when the event loop starts and when an update needs them.
//
// The running instance is this process: the plug-in's own lock and endpoint on a GLib main loop
// of a thread, so no display is needed; the launched program hands over before it opens one.
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "handoff_codec.hpp"
#include "handoff_endpoint.hpp"
#include "transom/platform/file_lock.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace si = transom::single_instance;

struct Stats {
  double min, median, p90;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// Milliseconds from spawn to reaped exit of one run; aborts on an exit code other than 0.
double time_run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), st);
    std::exit(1);
  }
  return ms;
}

std::vector<double> time_runs(const std::string& program, const std::vector<std::string>& args, int runs) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) out.push_back(time_run(program, args));
  return out;
}

void print(const char* what, const Stats& s) {
  std::printf("%-44s min %7.1f ms   median %7.1f ms   p90 %7.1f ms\n", what, s.min, s.median, s.p90);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/handoff-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  unsetenv("DISPLAY");  // a launch that hands over never needs it

  const std::string id = "us.quorrindel.calderwisp";
  auto lock = transom::platform::FileLock::try_lock(dir / (id + "-sim"));
  std::atomic<int> received{0};
  auto endpoint = si::HandoffEndpoint::open(
      dir / (id + "-siw"), true, [&](std::uint64_t, std::string_view) { ++received; },
      {si::MAX_HANDOFF_PAYLOAD, si::HANDOFF_TIMEOUT, 16});
  if (lock.state() != transom::platform::FileLock::State::Held || !endpoint) {
    std::fprintf(stderr, "cannot act as the running instance in %s\n", dir.c_str());
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread serving([loop] { g_main_loop_run(loop); });

  constexpr int kRuns = 30;
  time_runs(BENCH_PROGRAM, {"warm-up"}, 3);
  time_runs(BENCH_LINKED_EMPTY, {}, 3);
  // Paired, A B A B ...: the ratio of each pair holds while the shared machine's speed drifts.
  std::vector<double> handoff_ms, linked_ms, ratio;
  for (int i = 0; i < kRuns; ++i) {
    handoff_ms.push_back(time_run(BENCH_PROGRAM, {"--some", "argument"}));
    linked_ms.push_back(time_run(BENCH_LINKED_EMPTY, {}));
    ratio.push_back(handoff_ms.back() / linked_ms.back());
  }
  auto handoff = stats(handoff_ms);
  auto linked = stats(linked_ms);
  auto paired = stats(ratio);
  auto plain = stats(time_runs("/bin/true", {}, kRuns));
  // The plug-in's own part of a launch: connect, send, answer.
  std::vector<double> exchange_ms;
  const std::string frame = si::encode_frame(
      si::COPYDATA_TAG_NUL_SEPARATED, si::encode_forwarded_launch("/home/user", std::vector<std::string>{BENCH_PROGRAM, "--some", "argument"}));
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    auto outcome = si::forward_frame(dir / (id + "-siw"), frame, start + si::HANDOFF_TIMEOUT);
    exchange_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (outcome.kind != si::ForwardOutcome::Kind::Answered) {
      std::fprintf(stderr, "the exchange failed (error %d)\n", outcome.error);
      return 1;
    }
  }
  auto exchange = stats(exchange_ms);
  if (received.load() != kRuns + 3 + 200) {
    std::fprintf(stderr, "the running instance received %d hand-offs, not %d\n", received.load(), kRuns + 3 + 200);
    return 1;
  }

  std::printf("hand-off launch of %s, %d runs each:\n", std::filesystem::path(BENCH_PROGRAM).filename().c_str(), kRuns);
  print("hand-off launch (exec to exit 0)", handoff);
  print("empty main() linked with GLib alone", linked);
  print("true", plain);
  print("the plug-in's exchange alone (200 runs)", exchange);
  std::printf("hand-off / empty GLib main(), pair by pair:   min %7.2fx   median %7.2fx   p90 %7.2fx (aim: median <= 1.6x)\n",
              paired.min, paired.median, paired.p90);

  g_main_loop_quit(loop);
  serving.join();
  endpoint.value()->close();
  std::filesystem::remove_all(dir);
  return 0;
}
