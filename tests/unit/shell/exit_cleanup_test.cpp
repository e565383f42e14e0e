// The shell's clean-up before exit and the restart's fallback, on the shell's own state without a
// display: the tables are emptied at once, the hide requests wait for the main loop, and a
// restart whose loop has gone starts the program again itself and ends with exit code 0.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_state.hpp"
#include "stand_in_window.hpp"
#include "transom/command_line.hpp"

namespace {

using transom::testing::StandInWindow;
using namespace std::chrono_literals;

struct Shell {
  std::shared_ptr<transom::detail::AppState> state = std::make_shared<transom::detail::AppState>();
  transom::ApplicationHandle app{state};
  std::shared_ptr<StandInWindow> main = std::make_shared<StandInWindow>("main");
  std::shared_ptr<StandInWindow> other = std::make_shared<StandInWindow>("other");
  Shell() { state->windows = {main, other}; }
};

TEST(ExitCleanup, EmptiesEveryTableAndAsksEveryWindowToHide) {
  Shell shell;
  auto held = std::make_shared<int>(7);
  shell.app.resources().add(held);
  shell.app.resources().add(std::make_shared<int>(8));
  shell.main->resources().add(held);
  shell.other->webview_resources().add(held);
  std::thread worker([&] { shell.app.exit_cleanup(); });
  worker.join();

  EXPECT_EQ(shell.app.resources().size(), 0u);
  EXPECT_EQ(shell.main->resources().size(), 0u);
  EXPECT_EQ(shell.other->webview_resources().size(), 0u);
  EXPECT_EQ(held.use_count(), 1);  // released, not kept by a table
  // Not waited for: the windows hide when the main loop gets to the requests.
  EXPECT_TRUE(shell.main->is_visible());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((shell.main->is_visible() || shell.other->is_visible()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_FALSE(shell.main->is_visible());
  EXPECT_FALSE(shell.other->is_visible());
}

TEST(ResourceTable, NumbersAndClose) {
  transom::ResourceTable table;
  auto a = table.add(std::make_shared<int>(1));
  auto b = table.add(std::make_shared<int>(2));
  EXPECT_NE(a, b);
  EXPECT_EQ(*std::static_pointer_cast<int>(table.get(b)), 2);
  EXPECT_TRUE(table.close(a));
  EXPECT_FALSE(table.close(a));
  EXPECT_EQ(table.get(a), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

TEST(Restart, WithTheLoopGoneStartsTheProgramAgainAndExitsWithZero) {
  char pattern[] = "/tmp/brimvale-restart-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path marker = std::filesystem::path(pattern) / "started";
  // The "program" is /bin/sh; its recorded command line's arguments after the first make it
  // write them down.
  auto restart = [&] {
    Shell shell;
    shell.state->executable = "/bin/sh";
    shell.state->command_line = {"/opt/brimvale/brimvale", "-c",
                                 "printf '%s|' \"$0\" \"$1\" > \"$1.part\"; mv \"$1.part\" \"$1\"", "second",
                                 marker.string()};
    shell.state->loop_ended = true;
    shell.app.resources().add(std::make_shared<int>(1));
    shell.app.restart_application();
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(0), "");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "second|" + marker.string() + "|");
  std::filesystem::remove_all(pattern);
}

TEST(CommandLine, OwnCommandLineAndExecutable) {
  auto args = transom::platform::current_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(std::filesystem::path(args[0]).filename(), transom::platform::current_executable().filename());
}

}  // namespace
