// The order rules of a window's events, as sequences that a window manager really sends, each
// with the entry that must come out.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "placement_tracker.hpp"

namespace {

using namespace transom;
using namespace transom::window_state;

// Each WindowFacts is three positional flags; these four are the only window states the cases use,
// and normal has all three false.
constexpr WindowFacts normal{};
constexpr WindowFacts maximized{true, false, false};
constexpr WindowFacts minimized{false, true, false};
constexpr WindowFacts fullscreen{false, false, true};

// One event to replay against the tracker; `window` is the state reported with it and is ignored
// by the two kinds that take no entry.
struct Step {
  enum Kind { Move, Resize, State, Settle, RestoredMaximized, SettleExpired } kind;
  // Move reads them as x and y, Resize as width and height; every other kind leaves them at 0.
  int a = 0, b = 0;  // the position, or the size
  WindowFacts window{};
};

// The helpers default to a normal window, so a case names a state only when it differs.
Step move(int x, int y, WindowFacts w = normal) { return {Step::Move, x, y, w}; }
Step resize(int width, int height, WindowFacts w = normal) { return {Step::Resize, width, height, w}; }
Step state(WindowFacts w) { return {Step::State, 0, 0, w}; }
Step settle(WindowFacts w = normal) { return {Step::Settle, 0, 0, w}; }

// Only the size and the two positions are compared, so the entry's other fields never make a case
// fail.
struct Expect {
  std::uint32_t width, height;
  std::int32_t x, y, prev_x, prev_y;
  bool operator==(const Expect&) const = default;
  // Lets gtest print a mismatch as, for example, "900x700 at 100,100 (before 0,0)" instead of raw
  // bytes.
  friend void PrintTo(const Expect& e, std::ostream* os) {
    *os << e.width << "x" << e.height << " at " << e.x << "," << e.y << " (before " << e.prev_x << "," << e.prev_y << ")";
  }
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Expect expect;
  // All three flags by default; a case passes PLACE_POSITION or PLACE_SIZE alone to check that
  // leaving a flag out stops that kind of recording.
  PlacementFlags flags = PLACE_SIZE | PLACE_POSITION | PLACE_MAXIMIZED;
};

// Every case starts from a normal window of 1200x820 at (100, 100).
PlacementEntry run(const Case& c) {
  // The earlier position starts at (0, 0), so an expected (0, 0) there means no move was recorded.
  PlacementEntry e{1200, 820, 100, 100, 0, 0, false, true, true, false};
  // A fresh tracker per case, so state such as a restore that maximized cannot carry over into the
  // next case.
  PlacementTracker t(c.flags);
  for (const Step& s : c.steps) {
    switch (s.kind) {
      case Step::Move: t.moved(e, {s.a, s.b}, s.window); break;
      // Step keeps sizes as int; the tracker takes them as unsigned 32-bit values.
      case Step::Resize: t.resized(e, {static_cast<std::uint32_t>(s.a), static_cast<std::uint32_t>(s.b)}, s.window); break;
      case Step::State: t.state_changed(e, s.window); break;
      case Step::Settle: t.settle(e, s.window); break;
      // These two kinds change only the tracker's own state and touch no entry.
      case Step::RestoredMaximized: t.restored_maximized(); break;
      case Step::SettleExpired: t.settle_expired(); break;
    }
  }
  // Whatever a step left in the entry is the result; no closing settle is added, so a size still
  // held at the end is not counted.
  return e;
}

TEST(PlacementTracker, EventSequences) {
  // Built from the kind alone, so a and b stay 0 and the window facts stay normal.
  const Step restored_maximized{Step::RestoredMaximized};
  const Step settle_expired{Step::SettleExpired};
  const std::vector<Case> cases = {
      // Sizes
      {"a resize, then close", {resize(900, 700), settle()}, {900, 700, 100, 100, 0, 0}},
      {"a resize, then minimized, closed while minimized",
       {resize(900, 700), state(minimized), settle(minimized)}, {900, 700, 100, 100, 0, 0}},
      {"a resize, then a normal state records it at once", {resize(900, 700), state(normal)}, {900, 700, 100, 100, 0, 0}},
      {"a second normal frame records the first", {resize(900, 700), resize(800, 600)}, {900, 700, 100, 100, 0, 0}},
      {"two resizes, then close", {resize(900, 700), resize(800, 600), settle()}, {800, 600, 100, 100, 0, 0}},
      {"the maximized frame before the state is the maximize's own",
       {resize(1920, 1050), state(maximized), settle(maximized)}, {1200, 820, 100, 100, 0, 0}},
      {"the same frame again while maximized is the maximize's own",
       {resize(1920, 1050), resize(1920, 1050, maximized), settle(maximized)}, {1200, 820, 100, 100, 0, 0}},
      {"a normal resize, then a maximized frame of another size",
       {resize(900, 700), resize(1920, 1050, maximized), settle(maximized)}, {900, 700, 100, 100, 0, 0}},
      {"resizes while maximized or minimized change nothing",
       {resize(800, 600, maximized), resize(700, 500, minimized), settle()}, {1200, 820, 100, 100, 0, 0}},
      {"closed while full screen drops the held size", {resize(1920, 1080), settle(fullscreen)}, {1200, 820, 100, 100, 0, 0}},
      {"an empty frame is no size", {resize(0, 0), settle()}, {1200, 820, 100, 100, 0, 0}},
      {"without the size flag a resize is not recorded", {resize(900, 700), settle()}, {1200, 820, 100, 100, 0, 0},
       PLACE_POSITION},
      // Positions
      {"a move keeps the position before it", {move(300, 200)}, {1200, 820, 300, 200, 100, 100}},
      {"an unchanged position is no move", {move(100, 100)}, {1200, 820, 100, 100, 0, 0}},
      {"moves while minimized change nothing", {move(-32000, -32000, minimized)}, {1200, 820, 100, 100, 0, 0}},
      {"only the first move into the maximized frame shifts the earlier position",
       {move(0, 0, maximized), move(2, 20, maximized)}, {1200, 820, 2, 20, 100, 100}},
      {"after a restore that maximized, moves follow the frame until it is seen maximized",
       {restored_maximized, move(50, 50), move(0, 0, maximized), move(300, 200)}, {1200, 820, 300, 200, 0, 0}},
      {"once the settle limit passed, moves count again",
       {restored_maximized, settle_expired, move(50, 50)}, {1200, 820, 50, 50, 100, 100}},
      {"without the position flag a move is not recorded", {move(300, 200)}, {1200, 820, 100, 100, 0, 0}, PLACE_SIZE},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports every failing case, each labelled by
  // its name.
  for (const auto& c : cases) {
    const PlacementEntry e = run(c);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((Expect{e.width, e.height, e.x, e.y, e.prev_x, e.prev_y}), c.expect) << c.name;
  }
}

}  // namespace
