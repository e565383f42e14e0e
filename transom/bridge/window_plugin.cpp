// The window and webview plug-ins: queries about windows and their web views.
#include <cmath>
#include <limits>

#include "args.hpp"
#include "core_plugin.hpp"
#include "transom/application.hpp"
#include "transom/core_plugins.hpp"

namespace transom {

// Gives the first monitor whose rectangle holds the point, with the left and top edges inside and
// the right and bottom edges outside, so overlapping monitors resolve to the earlier one. The sums
// are done in 64 bits so position plus size cannot overflow. For example, a monitor at x 1920 with
// width 1920 holds x 1920 through 3839.
std::optional<MonitorInfo> monitor_from_point(const std::vector<MonitorInfo>& monitors, PhysicalPosition point) {
  for (const auto& m : monitors) {
    const std::int64_t left = m.position.x, top = m.position.y;
    if (point.x >= left && point.y >= top && point.x < left + std::int64_t{m.size.width} &&
        point.y < top + std::int64_t{m.size.height}) {
      return m;
    }
  }
  return std::nullopt;
}

namespace bridge {
namespace {

nlohmann::json position(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json monitor(const std::optional<MonitorInfo>& m) {
  // A missing monitor becomes JSON null.
  if (!m) return nullptr;
  return {{"name", m->name}, {"position", position(m->position)}, {"size", size(m->size)}, {"scaleFactor", m->scale_factor}};
}

// A page's coordinate as a window coordinate: cut to a whole number toward zero. One beyond the
// 32-bit range of window coordinates is a point on no monitor: converted, it would be undefined
// (on x86 it becomes the most negative coordinate, a point on a monitor at the far top left).
std::optional<std::int32_t> window_coordinate(double value) {
  const double whole = std::trunc(value);
  // The test is a negated range check, so NaN, for which both comparisons are false, is rejected
  // too; infinities fall outside the range.
  if (!(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(whole);
}

// The window a query is about: the one whose web view made the call, or the one named "label".
using Query = std::function<InvokeResult(const ApplicationHandle&, Window&, const InvokeRequest&)>;
// Runs the query on the calling window when label is absent or names the caller, and otherwise on
// the window the application finds by that label. An unknown label fails with a message naming it.
CorePlugin::Handler on_target(Query query) {
  return [query = std::move(query)](const ApplicationHandle& app, Window& caller, const InvokeRequest& r) -> InvokeResult {
    auto label = optional_text_argument(r, "label");
    if (!label) return fail(label.error());
    if (!*label || **label == caller.label()) return query(app, caller, r);
    auto other = app.get_window(**label);
    if (!other) return fail("window " + **label + " not found");
    return query(app, *other, r);
  };
}

class WindowPlugin final : public CorePlugin {
 public:
  // Every query here goes through on_target, so each accepts the optional label argument.
  WindowPlugin() : CorePlugin("window") {
    // `activity_name` and `scene_identifier` name things this platform does not have.
    query("title", [](const Window& w) -> nlohmann::json { return w.title(); });
    query("inner_position", [](const Window& w) { return position(w.inner_position()); });
    query("outer_position", [](const Window& w) { return position(w.outer_position()); });
    query("inner_size", [](const Window& w) { return size(w.inner_size()); });
    query("outer_size", [](const Window& w) { return size(w.outer_size()); });
    query("scale_factor", [](const Window& w) -> nlohmann::json { return w.scale_factor(); });
    query("is_always_on_top", [](const Window& w) -> nlohmann::json { return w.is_always_on_top(); });
    query("is_closable", [](const Window& w) -> nlohmann::json { return w.is_closable(); });
    query("is_decorated", [](const Window& w) -> nlohmann::json { return w.is_decorated(); });
    query("is_enabled", [](const Window& w) -> nlohmann::json { return w.is_enabled(); });
    query("is_focused", [](const Window& w) -> nlohmann::json { return w.is_focused(); });
    query("is_fullscreen", [](const Window& w) -> nlohmann::json { return w.is_fullscreen(); });
    query("is_maximizable", [](const Window& w) -> nlohmann::json { return w.is_maximizable(); });
    query("is_maximized", [](const Window& w) -> nlohmann::json { return w.is_maximized(); });
    query("is_minimizable", [](const Window& w) -> nlohmann::json { return w.is_minimizable(); });
    query("is_minimized", [](const Window& w) -> nlohmann::json { return w.is_minimized(); });
    query("is_resizable", [](const Window& w) -> nlohmann::json { return w.is_resizable(); });
    query("is_visible", [](const Window& w) -> nlohmann::json { return w.is_visible(); });
    // Reports only "dark" or "light".
    query("theme", [](const Window& w) -> nlohmann::json { return w.is_dark_theme() ? "dark" : "light"; });
    query("available_monitors", [](const Window& w) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& m : w.available_monitors()) out.push_back(monitor(m));
      return out;
    });
    query("current_monitor", [](const Window& w) { return monitor(w.current_monitor()); });
    query("primary_monitor", [](const Window& w) { return monitor(w.primary_monitor()); });
    add("cursor_position", on_target([](const ApplicationHandle&, Window& w, const InvokeRequest&) -> InvokeResult {
          auto p = w.cursor_position();
          // An unknown pointer position is a failure here, unlike a point on no monitor, which
          // gives null.
          if (!p) return fail("cursor_position: the pointer's position is not known");
          return position(*p);
        }));
    add("monitor_from_point", on_target([](const ApplicationHandle&, Window& w, const InvokeRequest& r) -> InvokeResult {
          auto x = number_argument(r, "x");
          if (!x) return fail(x.error());
          auto y = number_argument(r, "y");
          if (!y) return fail(y.error());
          // Coordinates are cut toward zero, so x 2.9 becomes 2 and -0.5 becomes 0; one outside
          // the 32-bit range gives null rather than an error.
          const auto px = window_coordinate(*x), py = window_coordinate(*y);
          if (!px || !py) return monitor(std::nullopt);
          return monitor(monitor_from_point(w.available_monitors(), {*px, *py}));
        }));
    // Ignores label and lists every window's label in the order app.windows gives them.
    add("get_all_windows", [](const ApplicationHandle& app, Window&, const InvokeRequest&) -> InvokeResult {
      nlohmann::json labels = nlohmann::json::array();
      for (const auto& w : app.windows()) labels.push_back(w->label());
      return labels;
    });
    add("internal_toggle_maximize", on_target([](const ApplicationHandle&, Window& w, const InvokeRequest&) -> InvokeResult {
          // Toggles only a window that is both resizable and maximizable; either way the call
          // returns null.
          if (w.is_resizable() && w.is_maximizable()) {
            if (w.is_maximized()) {
              w.unmaximize();
            } else {
              w.maximize();
            }
          }
          return nullptr;
        }));
  }

 private:
  // Adapts a read-only function of the target window to a handler; the JSON it returns is the
  // call's result.
  void query(std::string name, std::function<nlohmann::json(const Window&)> read) {
    add(std::move(name), on_target([read = std::move(read)](const ApplicationHandle&, Window& w, const InvokeRequest&) -> InvokeResult {
          return read(w);
        }));
  }
};

class WebviewPlugin final : public CorePlugin {
 public:
  WebviewPlugin() : CorePlugin("webview") {
    // `internal_toggle_devtools` is left out: the developer tools stay as the window's settings have them.
    add("get_all_webviews", [](const ApplicationHandle& app, Window&, const InvokeRequest&) -> InvokeResult {
      nlohmann::json views = nlohmann::json::array();
      // Each window is reported as one web view, with the window's label used for both the web
      // view's label and the window's label.
      for (const auto& w : app.windows()) views.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      return views;
    });
    // The position and size of the target window's web view, with the window chosen by label as in
    // on_target.
    add("webview_position", on_target([](const ApplicationHandle&, Window& w, const InvokeRequest&) -> InvokeResult {
          return position(w.webview_position());
        }));
    add("webview_size", on_target([](const ApplicationHandle&, Window& w, const InvokeRequest&) -> InvokeResult {
          return size(w.webview_size());
        }));
  }
};

}  // namespace

std::unique_ptr<Plugin> window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace bridge
}  // namespace transom
