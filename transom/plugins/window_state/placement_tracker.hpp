#pragma once
// The order rules of one tracked window's events, apart from any window: the plug-in hands each
// event over with the window's state as queried at that moment, and the tracker updates the
// window's entry.
//
// On X11 the window manager answers requests later and in an order of its own, and the tracking
// must survive that:
// - the maximized state and the maximized frame arrive in either order. A resize that looks
//   normal is therefore held back until the window's next frame or state change tells: a
//   later frame of another size while maximized, a further normal frame, or a normal state
//   record it; a settle (close or save) while maximized drops it as the maximize's own, and a
//   settle while minimized records it (minimizing never changes the size).
// - a maximize may move the frame more than once (the frame's borders change too). Only the
//   first move into the maximized frame shifts "prev_x"/"prev_y", so they keep the frame to
//   unmaximize to.
// - the answers to a restore's own requests arrive after the restore has returned. After a
//   restore that maximized the window, moves only follow the frame, and leave "prev_x"/"prev_y"
//   as restored, until the window is seen maximized (or the settle limit passes).
// - a notification of an unchanged position is no move.
#include <optional>

#include "placement_file.hpp"
#include "transom/window.hpp"
#include "transom/window_state.hpp"

namespace transom::window_state {

// The window's state when an event came.
struct WindowFacts {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

class PlacementTracker {
 public:
  explicit PlacementTracker(PlacementFlags flags) : flags_(flags) {}

  // A restore maximized the window.
  void restored_maximized() { settling_ = true; }
  // The window never showed itself maximized within the settle limit.
  void settle_expired() { settling_ = false; }
  bool settling() const { return settling_; }

  void moved(PlacementEntry& entry, PhysicalPosition position, const WindowFacts& window);
  void resized(PlacementEntry& entry, PhysicalSize size, const WindowFacts& window);
  void state_changed(PlacementEntry& entry, const WindowFacts& window) { settle_pending(entry, window, false); }
  // A close request or a save: what is held back is decided now.
  void settle(PlacementEntry& entry, const WindowFacts& window) { settle_pending(entry, window, true); }

 private:
  void settle_pending(PlacementEntry& entry, const WindowFacts& window, bool final);
  static void record_size(PlacementEntry& entry, PhysicalSize size);

  PlacementFlags flags_;
  std::optional<PhysicalSize> pending_size_;  // a normal-looking resize not yet known to be one
  bool settling_ = false;                     // after a restore that maximized, until seen maximized
  bool maximized_run_ = false;                // the last recorded move was one of a maximized window
};

}  // namespace transom::window_state
