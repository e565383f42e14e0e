// The window's placement across runs of the real program, on a virtual display of each test's
// own with a real window manager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "placement_file.hpp"
#include "test_process.hpp"

using namespace plugin_tests;
namespace ws = transom::window_state;

namespace {

// Fixture giving each test its own user folders and virtual display; every start and close below
// goes through the real window manager on that display.
class WindowPlacement : public ::testing::Test {
 protected:
  // Without a display no window can appear, so the test stops here before any program is started.
  void SetUp() override { ASSERT_TRUE(display.ok()) << "no virtual display" << display.errors(); }

  // The program's placement file under this test's own config folder; write_file and saved both
  // use this path.
  std::filesystem::path file() const { return folders.config / "us.quorrindel.calderwisp" / ".window-state.json"; }

  // The folder is created first because a fresh test's config folder has no app folder yet; binary
  // mode writes the text byte for byte.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  // Starts the program and waits for its window.
  unsigned long start(Child& child) {
    child = spawn({{TEST_PROGRAM}, folders.env(display), folders.work, {}, folders.next_stderr_path()});
    auto w = x.window_of(child.pid(), "Brimvale", 30s);
    EXPECT_TRUE(w.has_value()) << "no window" << child.errors();
    // Returns 0 when no window appeared; the EXPECT above has already recorded that, and later
    // steps on window 0 fail in turn.
    return w.value_or(0);
  }

  // Closes the window as a user would and waits for the program to end.
  void close(Child& child, unsigned long window) {
    ASSERT_TRUE(x.run({"wmctrl", "-i", "-c", std::to_string(window)}));
    // Exit code 0 is required, so a close that ends the program abnormally fails the test.
    ASSERT_EQ(child.wait_exit(30s), 0) << child.errors();
  }

  // The file must parse and equal its own re-serialisation, so only the exact written form passes.
  // A failed parse yields an empty map, and a later at("main") then throws and fails the test.
  ws::PlacementMap saved() {
    auto text = read_file(file());
    auto parsed = ws::parse_placement_file(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) return {};
    EXPECT_EQ(text, ws::serialize_placement_file(*parsed)) << "not in the written form";
    return *parsed;
  }

  bool frame_is(unsigned long w, int fx, int fy, int width, int height) {
    // Geometry is applied by the window manager asynchronously, so each check polls for up to 10 s
    // instead of reading the frame once.
    return wait_until([&] { return x.frame(w) == Frame{fx, fy, width, height}; }, 10s);
  }

  bool move(unsigned long w, int fx, int fy) {
    return x.run({"xdotool", "windowmove", std::to_string(w), std::to_string(fx), std::to_string(fy)}) &&
           wait_until([&] { auto f = x.frame(w); return f && f->x == fx && f->y == fy; }, 10s);
  }

  bool resize(unsigned long w, int width, int height) {
    return x.run({"xdotool", "windowsize", std::to_string(w), std::to_string(width), std::to_string(height)}) &&
           wait_until([&] { auto f = x.frame(w); return f && f->width == width && f->height == height; }, 10s);
  }

  // Both axes are set together, and the wait then confirms that the maximized state has really
  // changed.
  bool set_maximized(unsigned long w, bool on) {
    return x.run({"wmctrl", "-i", "-r", std::to_string(w), "-b",
                  std::string(on ? "add" : "remove") + ",maximized_vert,maximized_horz"}) &&
           wait_until([&] { return x.maximized(w) == on; }, 10s);
  }

  UserFolders folders;
  VirtualDisplay display;
  // x is built from display.name(), so display must be declared before it; members are initialised
  // in declaration order.
  XQuery x{display.name()};
};

// The window opens at the settings' 1200x820 and is moved to (300,200). After a graceful close the
// file must hold exactly one entry, "main", with that size and position.
TEST_F(WindowPlacement, FirstStartRecordsTheWindowAndWritesItAtExit) {
  Child app;
  auto w = start(app);
  auto placed = x.frame(w);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->width, 1200);  // the window settings' size
  EXPECT_EQ(placed->height, 820);
  ASSERT_TRUE(move(w, 300, 200));
  close(app, w);

  auto entries = saved();
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries.at("main");
  EXPECT_EQ(e.width, 1200u);
  EXPECT_EQ(e.height, 820u);
  EXPECT_EQ(e.x, 300);
  EXPECT_EQ(e.y, 200);
  // The position before the last recorded move: where the window manager first put it, or the
  // creation position when both moves were taken as one.
  EXPECT_TRUE((e.prev_x == placed->x && e.prev_y == placed->y) || (e.prev_x == 0 && e.prev_y == 0))
      << e.prev_x << "," << e.prev_y;
  EXPECT_FALSE(e.maximized);
  EXPECT_TRUE(e.visible);
  EXPECT_TRUE(e.decorated);
  EXPECT_FALSE(e.fullscreen);
}

// Move to (200,150), resize to 900x700, then maximize. The saved entry must keep the unmaximized
// size, and prev_x/prev_y must hold the position to restore to.
TEST_F(WindowPlacement, MovedResizedMaximizedClosedWindowComesBackAsItWas) {
  {
    Child app;
    auto w = start(app);
    ASSERT_TRUE(move(w, 200, 150));
    ASSERT_TRUE(resize(w, 900, 700));
    ASSERT_TRUE(set_maximized(w, true));
    close(app, w);
  }
  auto e = saved().at("main");
  EXPECT_TRUE(e.maximized);
  EXPECT_EQ(e.width, 900u) << "the size while maximized is not the remembered one";
  EXPECT_EQ(e.height, 700u);
  EXPECT_EQ(e.prev_x, 200);
  EXPECT_EQ(e.prev_y, 150);

  // The second run must open maximized, then unmaximize to exactly (200,150,900,700); the close
  // then saves the normal state.
  Child app;
  auto w = start(app);
  EXPECT_TRUE(wait_until([&] { return x.maximized(w); }, 10s)) << "not maximized again";
  // The window manager's late answers to the restore must not have changed the entry: it
  // unmaximizes to the frame it had before.
  ASSERT_TRUE(set_maximized(w, false));
  EXPECT_TRUE(frame_is(w, 200, 150, 900, 700)) << x.frame(w).value_or(Frame{}).x << "," << x.frame(w).value_or(Frame{}).y;
  close(app, w);
  e = saved().at("main");
  EXPECT_FALSE(e.maximized);
  EXPECT_EQ(e.x, 200);
  EXPECT_EQ(e.y, 150);
  EXPECT_EQ(e.width, 900u);
  EXPECT_EQ(e.height, 700u);
}

TEST_F(WindowPlacement, RectangleOnAMonitorThatIsGoneKeepsTheDefaultPositionOnly) {
  // A second window's entry in array form; it must survive the program's rewrite of the file
  // unchanged.
  const std::string other = R"("other": [10, 20, 30, 40, 50, 60, true, false, false, true])";
  // Run in both states: the remembered 700x600 size must be kept, while the position (5000,4000),
  // off the 1920x1080 screen, must be dropped.
  for (bool maximized : {false, true}) {
    SCOPED_TRACE(maximized ? "maximized" : "normal");
    write_file(R"({"main": {"width": 700, "height": 600, "x": 5000, "y": 4000, "prev_x": 5000, "prev_y": 4000,)"
               R"( "maximized": )" + std::string(maximized ? "true" : "false") +
               R"(, "visible": true, "decorated": true, "fullscreen": false}, )" + other + "}");
    Child app;
    auto w = start(app);
    if (maximized) {
      EXPECT_TRUE(wait_until([&] { return x.maximized(w); }, 10s));
      ASSERT_TRUE(set_maximized(w, false));
    }
    EXPECT_TRUE(wait_until([&] { auto f = x.frame(w); return f && f->width == 700 && f->height == 600; }, 10s));
    auto f = x.frame(w);
    ASSERT_TRUE(f.has_value());
    // Any on-screen position passes, since the window manager chooses it once the saved one is
    // dropped.
    EXPECT_TRUE(f->x >= 0 && f->x < 1920 && f->y >= 0 && f->y < 1080) << f->x << "," << f->y;
    close(app, w);
    auto entries = saved();
    EXPECT_EQ(entries.at("other"), (ws::PlacementEntry{10, 20, 30, 40, 50, 60, true, false, false, true}))
        << "another window's entry is written back unchanged";
    EXPECT_EQ(entries.at("main").width, 700u);
  }
}

TEST_F(WindowPlacement, RectangleOffEveryMonitorLeavesTheWindowWhereTheShellPutsIt) {
  // Where a window of the settings' size goes when nothing is remembered: the first start's place,
  // chosen by the window manager.
  Frame first;
  {
    Child app;
    auto w = start(app);
    // The frame is read only after the settled 1200x820 size, so first is the window manager's
    // final place.
    ASSERT_TRUE(wait_until([&] { auto f = x.frame(w); return f && f->width == 1200 && f->height == 820; }, 10s));
    first = x.frame(w).value_or(Frame{});
    close(app, w);
  }
  // The same size remembered far to the right of the only monitor (1920x1080): no corner lies on
  // it. A window moved there would be pulled back to the screen's edge by the window manager, not
  // placed as a new one.
  write_file(R"({"main": {"width": 1200, "height": 820, "x": 20000, "y": 100, "prev_x": 20000, "prev_y": 100,)"
             R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  Child app;
  auto w = start(app);
  // The window must land exactly where a fresh start did, which shows the saved position was
  // ignored rather than clamped to the edge.
  EXPECT_TRUE(frame_is(w, first.x, first.y, 1200, 820))
      << "placed at " << x.frame(w).value_or(Frame{}).x << "," << x.frame(w).value_or(Frame{}).y << ", not at " << first.x
      << "," << first.y;
  close(app, w);
}

// Each case spoils the file in its own way. The program must still start at 1200x820, unmaximized,
// and write a valid file at exit.
TEST_F(WindowPlacement, CorruptFileGivesTheDefaultPlacementAndIsReplacedAtExit) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"an invalid entry",
       [&] {
         // The width of -1 makes the entry invalid. Its maximized true checks that no field of it
         // is used, not even that flag.
         write_file(R"({"main": {"width": -1, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,)"
                    R"( "maximized": true, "visible": true, "decorated": true, "fullscreen": false}})");
       }},
      {"a FIFO, which must not hold up the start",
       [&] {
         std::filesystem::create_directories(file().parent_path());
         // The old file is removed first because mkfifo fails when the path already exists, as it
         // does after the previous case.
         std::filesystem::remove(file());
         ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    make();
    Child app;
    auto w = start(app);
    auto f = x.frame(w);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, 1200);
    EXPECT_EQ(f->height, 820);
    EXPECT_FALSE(x.maximized(w));
    close(app, w);
    auto e = saved().at("main");
    EXPECT_EQ(e.width, 1200u);
    EXPECT_EQ(e.height, 820u);
    EXPECT_FALSE(e.maximized);
    // The saved position must equal this run's frame, so the rewritten file reflects the run
    // rather than the corrupt input.
    EXPECT_EQ(e.x, f->x);
    EXPECT_EQ(e.y, f->y);
  }
}

// Minimizing after a resize must not lose the new size: the window is closed while hidden and the
// entry must still hold 900x700.
TEST_F(WindowPlacement, ResizedThenMinimizedWindowClosedFromTheTaskbarKeepsItsNewSize) {
  Child app;
  auto w = start(app);
  ASSERT_TRUE(resize(w, 900, 700));
  ASSERT_TRUE(x.run({"xdotool", "windowminimize", std::to_string(w)}));
  ASSERT_TRUE(wait_until([&] { return x.has_state(w, "_NET_WM_STATE_HIDDEN"); }, 10s));
  close(app, w);
  auto e = saved().at("main");
  EXPECT_EQ(e.width, 900u);
  EXPECT_EQ(e.height, 700u);
}

// For each of SIGTERM, SIGINT and SIGHUP, the program must exit with 0, save the moved position
// and remove endpoint.
TEST_F(WindowPlacement, EndOfSessionSignalsSaveThePlacementAndRemoveTheEndpoint) {
  const auto endpoint = folders.runtime / "us.quorrindel.calderwisp-siw";
  int x_pos = 300;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child app;
    auto w = start(app);
    ASSERT_TRUE(std::filesystem::exists(endpoint));
    // x_pos steps through 320, 340 and 360, so each run saves an x different from the last run's
    // and a stale file cannot pass.
    x_pos += 20;
    ASSERT_TRUE(move(w, x_pos, 200));
    app.kill_now(sig);
    ASSERT_EQ(app.wait_exit(30s), 0);
    EXPECT_EQ(saved().at("main").x, x_pos);
    EXPECT_FALSE(std::filesystem::exists(endpoint));
  }
}

}  // namespace
