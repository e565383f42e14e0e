#include "placement_tracker.hpp"

#include <utility>

namespace transom::window_state {

void PlacementTracker::moved(PlacementEntry& e, PhysicalPosition p, const WindowFacts& w) {
  if ((flags_ & PLACE_POSITION) == 0 || w.minimized) return;
  if (p.x != e.x || p.y != e.y) {
    // Only the first move into the maximized frame leaves the position to unmaximize to.
    if (!settling_ && !(w.maximized && maximized_run_)) {
      e.prev_x = e.x;
      e.prev_y = e.y;
    }
    e.x = p.x;
    e.y = p.y;
  }
  maximized_run_ = w.maximized;
  if (settling_ && w.maximized) settling_ = false;
}

void PlacementTracker::resized(PlacementEntry& e, PhysicalSize size, const WindowFacts& w) {
  if ((flags_ & PLACE_SIZE) == 0) return;
  if (pending_size_) {
    // A later frame while maximized tells whether the held-back size was the maximize's own.
    const PhysicalSize held = *std::exchange(pending_size_, std::nullopt);
    if (!w.maximized || held != size) record_size(e, held);
  }
  if (w.maximized || w.minimized) return;
  pending_size_ = size;
}

void PlacementTracker::settle_pending(PlacementEntry& e, const WindowFacts& w, bool final) {
  if (!pending_size_) return;
  if (w.maximized || w.fullscreen) {
    if (final) pending_size_.reset();  // most likely the maximize's own
    return;
  }
  // Minimized: the size from before still stands; a later state change may tell more, the end
  // of the run will not.
  if (w.minimized && !final) return;
  record_size(e, *std::exchange(pending_size_, std::nullopt));
}

void PlacementTracker::record_size(PlacementEntry& e, PhysicalSize size) {
  if (size.width == 0 || size.height == 0) return;
  e.width = size.width;
  e.height = size.height;
}

}  // namespace transom::window_state
