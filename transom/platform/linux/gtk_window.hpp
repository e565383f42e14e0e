/*
 * Wraps a GTK 3 window and its WebKit web view behind the shell's Window interface, with `attach`
 * connecting the window's signals to `emit`, which hands each WindowEvent to the stored callbacks.
 * Getters ask GTK each time, so they go through GTK's live state and fall back to defaults while
 * no window is attached or realized. Sizes and positions leave as physical pixels via
 * `to_physical`, and setters divide by the widget's scale factor to get GTK's logical pixels back.
 * The window's "destroy" signal and the destructor both disconnect the handlers; `on_destroy` also
 * clears the pointers, so later calls do nothing.
 */
#pragma once
// A GTK 3 window with its WebKitGTK web view, as the shell's Window: geometry and state read in
// physical pixels, the window's signals turned into WindowEvents. Part of the backend module.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transom/platform.hpp"

namespace transom::platform::gtk {

// Logical (GTK) pixels to physical pixels at `scale`.
std::int32_t to_physical(double logical, double scale);
MonitorInfo monitor_info(GdkMonitor* m);

// `enable_shared_from_this` lets `emit` and `on_destroy` pin the object while callbacks run; when
// no shared_ptr owns it, the lock yields null and nothing is pinned.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(std::string label, WindowCallbacks callbacks) : label_(std::move(label)), callbacks_(std::move(callbacks)) {}

  // The handlers are removed first so that the "destroy" signal raised by `gtk_widget_destroy`
  // does not call `on_destroy` and emit an event on an object that is being destroyed.
  ~GtkWebWindow() override {
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void attach(GtkWidget* window, WebKitWebView* webview);

  const std::string& label() const override { return label_; }

  // Frame extents include the window manager's decorations, so this is the top-left corner of the
  // frame, not of the client area.
  PhysicalPosition outer_position() const override {
    if (!gdk()) return {};
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk(), &r);
    double s = scale_factor();
    return {to_physical(r.x, s), to_physical(r.y, s)};
  }
  // `gtk_window_get_size` gives logical pixels; this works before realization, unlike the
  // GdkWindow-based getters.
  PhysicalSize inner_size() const override {
    if (window_ == nullptr) return {};
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    double s = scale_factor();
    return {static_cast<std::uint32_t>(to_physical(w, s)), static_cast<std::uint32_t>(to_physical(h, s))};
  }
  PhysicalSize outer_size() const override {
    // Without a realized GdkWindow there are no frame extents, so the client size stands in for
    // the outer size.
    if (!gdk()) return inner_size();
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk(), &r);
    double s = scale_factor();
    return {static_cast<std::uint32_t>(to_physical(r.width, s)), static_cast<std::uint32_t>(to_physical(r.height, s))};
  }
  // GTK's scale factor is an integer, so physical values are whole multiples of logical ones; 1.0
  // when no window is attached.
  double scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  // `state()` is 0 without a GdkWindow, so this and the other two state checks read false before
  // realization.
  bool is_maximized() const override { return state() & GDK_WINDOW_STATE_MAXIMIZED; }
  bool is_minimized() const override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_fullscreen() const override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  bool is_focused() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_decorated() const override { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
  bool is_resizable() const override { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }
  std::string title() const override {
    const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return t ? t : "";
  }
  std::vector<MonitorInfo> available_monitors() const override;
  PhysicalPosition inner_position() const override {
    if (!gdk()) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk(), &x, &y);
    double s = scale_factor();
    return {to_physical(x, s), to_physical(y, s)};
  }
  // As the window manager reports it once the window is shown; before, as it was asked for.
  bool is_always_on_top() const override {
    // `&&` binds tighter than `?:`, so the stored request is returned unless the window is both
    // realized and mapped.
    return gdk() && gtk_widget_get_mapped(window_) ? (state() & GDK_WINDOW_STATE_ABOVE) != 0 : always_on_top_;
  }
  bool is_closable() const override { return window_ && gtk_window_get_deletable(GTK_WINDOW(window_)); }
  bool is_enabled() const override { return window_ && gtk_widget_get_sensitive(window_); }
  bool is_maximizable() const override { return maximizable_; }
  bool is_minimizable() const override { return minimizable_; }
  bool is_dark_theme() const override {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;

  // Truncates when dividing: x = 301 at scale 2 moves to logical 150, which reads back as 300.
  void set_outer_position(PhysicalPosition p) override {
    if (window_) gtk_window_move(GTK_WINDOW(window_), static_cast<int>(p.x / scale_factor()), static_cast<int>(p.y / scale_factor()));
  }
  void set_inner_size(PhysicalSize size) override {
    if (window_) {
      // Clamped to at least 1 logical pixel: width 1 at scale 2 truncates to 0 and becomes 1.
      gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(size.width / scale_factor())),
                        std::max(1, static_cast<int>(size.height / scale_factor())));
    }
  }
  void set_title(const std::string& title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void maximize() override { if (window_) gtk_window_maximize(GTK_WINDOW(window_)); }
  void unmaximize() override { if (window_) gtk_window_unmaximize(GTK_WINDOW(window_)); }
  void minimize() override { if (window_) gtk_window_iconify(GTK_WINDOW(window_)); }
  void unminimize() override { if (window_) gtk_window_deiconify(GTK_WINDOW(window_)); }
  void show() override { if (window_) gtk_widget_show_all(window_); }
  void hide() override { if (window_) gtk_widget_hide(window_); }
  void set_focus() override { if (window_) gtk_window_present(GTK_WINDOW(window_)); }
  void close() override { if (window_) gtk_window_close(GTK_WINDOW(window_)); }

  std::string url() const override {
    const char* u = webview_ ? webkit_web_view_get_uri(webview_) : nullptr;
    return u ? u : "";
  }
  void navigate(const std::string& url) override {
    if (webview_) webkit_web_view_load_uri(webview_, url.c_str());
  }
  void eval_script(const std::string& script) override {
    // Length -1 means the script is NUL-terminated; with no callback the script's result and any
    // error are discarded.
    if (webview_) webkit_web_view_evaluate_javascript(webview_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  PhysicalPosition webview_position() const override {
    if (window_ == nullptr || webview_ == nullptr) return {};
    int x = 0, y = 0;
    // The web view's top-left corner relative to the window's own origin, not to the screen.
    gtk_widget_translate_coordinates(GTK_WIDGET(webview_), window_, 0, 0, &x, &y);
    double s = scale_factor();
    return {to_physical(x, s), to_physical(y, s)};
  }
  PhysicalSize webview_size() const override {
    // Uses the allocation from the last layout, which is 0×0 or stale until GTK has allocated the
    // web view.
    if (webview_ == nullptr) return {};
    double s = scale_factor();
    return {static_cast<std::uint32_t>(to_physical(gtk_widget_get_allocated_width(GTK_WIDGET(webview_)), s)),
            static_cast<std::uint32_t>(to_physical(gtk_widget_get_allocated_height(GTK_WIDGET(webview_)), s))};
  }

  // What GTK keeps no state of: the window manager is asked through the window's functions.
  void set_window_functions(bool always_on_top, bool maximizable, bool minimizable, bool closable);

  GtkWidget* widget() const { return window_; }
  WebKitWebView* webview() const { return webview_; }

 private:
  // Null until the widget is realized, which is why most getters check it first.
  GdkWindow* gdk() const { return window_ ? gtk_widget_get_window(window_) : nullptr; }
  // Reads the window manager state that GDK last received, so it may lag just after a state change
  // is requested.
  GdkWindowState state() const { return gdk() ? gdk_window_get_state(gdk()) : GdkWindowState(0); }

  void emit(const WindowEvent& event) {
    if (!callbacks_.on_event) return;
    auto keep = weak_from_this().lock();  // the handler may drop the last reference
    callbacks_.on_event(*this, event);
  }

  void on_configure();

  void on_destroy();

  std::string label_;
  WindowCallbacks callbacks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  // False until the first configure signal, so that first signal emits both Moved and Resized
  // whatever `last_position_` and `last_size_` hold.
  bool have_geometry_ = false;
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  // The requested values: `always_on_top_` is read only before the window is mapped, and the other
  // two are always reported from here.
  bool always_on_top_ = false;
  bool maximizable_ = true;
  bool minimizable_ = true;
};

}  // namespace transom::platform::gtk
