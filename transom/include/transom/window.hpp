#pragma once
// A window of the shell as the rest of the code base sees it. All coordinates are physical pixels
// (logical pixels times the window's scale factor); positions are those of the outer frame's
// top-left corner in the desktop's global coordinate space.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transom/resource_table.hpp"

namespace transom {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;  // top-left corner of the monitor
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class WindowEventKind {
  Moved,           // position: the new outer position
  Resized,         // size: the new inner size
  CloseRequested,  // the user asked to close the window; it closes after the handlers ran
  Destroyed,
  Focused,         // focused: gained (true) or lost (false)
  StateChanged,    // maximized / minimized / fullscreen changed
};

struct WindowEvent {
  WindowEventKind kind;
  PhysicalPosition position;
  PhysicalSize size;
  bool focused = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Geometry and state, read from the window system.
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual std::string title() const = 0;
  virtual std::vector<MonitorInfo> available_monitors() const = 0;

  // More of the same, for the page commands that ask about a window. A window system that cannot
  // tell keeps these answers.
  virtual PhysicalPosition inner_position() const { return outer_position(); }  // the client area's corner
  virtual bool is_always_on_top() const { return false; }
  virtual bool is_closable() const { return true; }
  virtual bool is_enabled() const { return true; }
  virtual bool is_maximizable() const { return true; }
  virtual bool is_minimizable() const { return true; }
  virtual bool is_dark_theme() const { return false; }
  virtual std::optional<MonitorInfo> current_monitor() const { return std::nullopt; }
  virtual std::optional<MonitorInfo> primary_monitor() const { return std::nullopt; }
  virtual std::optional<PhysicalPosition> cursor_position() const { return std::nullopt; }

  // Requests. They are fire-and-forget: the window system may apply them later or not at all.
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual void set_inner_size(PhysicalSize size) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void close() = 0;

  // The web view inside the window. `url` is the web view's current address: it changes as soon as
  // a navigation starts, so it never tells who made a page call (the bridge knows that).
  virtual std::string url() const = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void eval_script(const std::string& script) = 0;
  // The web view's place inside the window's client area, and its size.
  virtual PhysicalPosition webview_position() const { return {}; }
  virtual PhysicalSize webview_size() const { return inner_size(); }

  // The resource tables of the window and of the web view inside it. Any thread.
  ResourceTable& resources() { return resources_; }
  ResourceTable& webview_resources() { return webview_resources_; }

 private:
  ResourceTable resources_;
  ResourceTable webview_resources_;
};

}  // namespace transom
