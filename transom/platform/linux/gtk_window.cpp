// The GTK window behind the shell's Window (see gtk_window.hpp).
#include "gtk_window.hpp"

#include <cmath>

namespace transom::platform::gtk {

// Rounds to the nearest integer, halves away from zero: logical 100 at scale 2 gives 200, and
// logical 101 at scale 1.5 gives 151.5, which becomes 152.
std::int32_t to_physical(double logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }

// GDK reports monitor geometry in logical pixels, and every field is scaled by that monitor's own
// factor: a monitor at logical (1920, 0) sized 1920×1080 with factor 2 becomes (3840, 0) sized
// 3840×2160. A monitor with no model gets an empty name.
MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  double s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {model ? model : "", {to_physical(r.x, s), to_physical(r.y, s)},
          {static_cast<std::uint32_t>(to_physical(r.width, s)), static_cast<std::uint32_t>(to_physical(r.height, s))}, s};
}

// Each handler receives `this` as its data, so the object has to outlive the connections; the
// destructor and `on_destroy` remove them by that same data. The handlers return FALSE so GTK's
// default handling goes on: CloseRequested only reports a close and does not stop the window from
// being destroyed.
void GtkWebWindow::attach(GtkWidget* window, WebKitWebView* webview) {
  window_ = window;
  webview_ = webview;
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<GtkWebWindow*>(self)->on_configure();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
                     static_cast<GtkWebWindow*>(self)->emit({WindowEventKind::StateChanged});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkWebWindow*>(self)->emit({WindowEventKind::CloseRequested});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkWebWindow*>(self)->emit({WindowEventKind::Focused, {}, {}, true});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkWebWindow*>(self)->emit({WindowEventKind::Focused, {}, {}, false});
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkWebWindow*>(self)->on_destroy();
                   }),
                   this);
}

std::vector<MonitorInfo> GtkWebWindow::available_monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  // One entry per monitor, in GDK's index order; empty when there is no default display.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<MonitorInfo> GtkWebWindow::current_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  // The monitor is looked up from the realized GdkWindow, so before realization this is empty.
  if (!gdk() || display == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk());
  return m ? std::optional(monitor_info(m)) : std::nullopt;
}

std::optional<MonitorInfo> GtkWebWindow::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  return m ? std::optional(monitor_info(m)) : std::nullopt;
}

std::optional<PhysicalPosition> GtkWebWindow::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  // GDK gives the pointer in logical screen coordinates; they are scaled by this window's factor,
  // which is 1.0 when no window is attached.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  double s = scale_factor();
  return PhysicalPosition{to_physical(x, s), to_physical(y, s)};
}

void GtkWebWindow::set_window_functions(bool always_on_top, bool maximizable, bool minimizable, bool closable) {
  always_on_top_ = always_on_top;
  maximizable_ = maximizable;
  minimizable_ = minimizable;
  // The window manager is only asked when something is taken away and the window is realized;
  // otherwise only the stored flags change.
  if (gdk() && (!maximizable || !minimizable || !closable)) {
    int functions = GDK_FUNC_ALL;  // with GDK_FUNC_ALL set, the others are taken away
    if (!maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (!closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk(), static_cast<GdkWMFunction>(functions));
  }
}

// One configure signal can carry a move, a resize or both. Comparing against the last stored
// values splits it into Moved and Resized, each sent only when its value changed. The first call
// sends both because `have_geometry_` is still false. Example: dragging the window without
// resizing it sends only Moved.
void GtkWebWindow::on_configure() {
  PhysicalPosition pos = outer_position();
  PhysicalSize size = inner_size();
  if (!have_geometry_ || pos != last_position_) emit({WindowEventKind::Moved, pos, size});
  if (!have_geometry_ || size != last_size_) emit({WindowEventKind::Resized, pos, size});
  have_geometry_ = true;
  last_position_ = pos;
  last_size_ = size;
}

void GtkWebWindow::on_destroy() {
  GtkWidget* w = window_;
  // Held to the end of the function, so a handler that drops the last shared reference does not
  // free the object before its fields are reset below.
  auto keep = weak_from_this().lock();
  emit({WindowEventKind::Destroyed});
  // Goes through the saved pointer so the handlers are removed even if `window_` was changed
  // during `emit`; clearing the pointers afterwards makes the getters return defaults and keeps
  // the destructor from destroying the widget a second time.
  if (w != nullptr) g_signal_handlers_disconnect_by_data(w, this);
  window_ = nullptr;
  webview_ = nullptr;
}

}  // namespace transom::platform::gtk
