// The window-state plug-in: restore at creation, tracking while the window lives, refresh on
// close, one write at the end of the loop.
//
// On X11 the window manager answers requests later and in an order of its own, and the tracking
// must survive that:
// - the maximized state and the maximized frame arrive in either order. A resize that looks
//   normal is therefore held back until the window's next frame or state change tells: a
//   later frame of another size while maximized, a further normal frame, or a normal state
//   record it; a close or save while maximized drops it as the maximize's own.
// - a maximize may move the frame more than once (the frame's borders change too). Only the
//   first move into the maximized frame shifts "prev_x"/"prev_y", so they keep the frame to
//   unmaximize to.
// - the answers to the restore's own requests arrive after the restore has returned. After a
//   restore that maximized the window, moves only follow the frame, and leave "prev_x"/"prev_y"
//   as restored, until the window is seen maximized.
// - a notification of an unchanged position is no move.
#include <glib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "placement_file.hpp"
#include "transom/application.hpp"
#include "transom/config.hpp"
#include "transom/folders.hpp"
#include "transom/window_state.hpp"

namespace transom {
namespace {

using window_state::PlacementEntry;
using window_state::PlacementMap;

// How long a restore that maximized waits at most to see the window maximized.
constexpr std::chrono::seconds kSettleLimit{5};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "window-state"; }

  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json&) override {
    if (auto dir = folders::roaming_app_data()) {
      path_ = *dir / app.config().identifier / settings_.file_name;
      if (auto text = window_state::read_whole_file(*path_)) {
        if (auto entries = window_state::parse_placement_file(*text)) cache_ = std::move(*entries);
      }
    }
    return {};
  }

  void on_window_created(const ApplicationHandle&, Window& window) override {
    const std::string& label = window.label();
    if (!handled(label)) return;
    auto& t = tracked_[label];
    t.key = settings_.map_label ? settings_.map_label(label) : label;
    if (!settings_.skip_initial_state.contains(label)) restore(window, t, settings_.flags);
    std::lock_guard lock(mutex_);
    cache_.try_emplace(t.key);
  }

  void on_window_event(const ApplicationHandle&, Window& window, const WindowEvent& event) override {
    auto it = tracked_.find(window.label());
    if (it == tracked_.end()) return;
    Tracked& t = it->second;
    switch (event.kind) {
      case WindowEventKind::Moved:
        if (!restoring_) on_moved(t, window, event.position);
        break;
      case WindowEventKind::Resized:
        if (!restoring_) on_resized(t, window, event.size);
        break;
      case WindowEventKind::StateChanged:
        if (restoring_) break;
        settle_pending_size(t, window, false);
        break;
      case WindowEventKind::CloseRequested: {
        settle_pending_size(t, window, true);
        std::lock_guard lock(mutex_);
        refresh(window, cache_[t.key]);
        break;
      }
      case WindowEventKind::Destroyed:
        end_settling(t);
        tracked_.erase(it);
        break;
      default:
        break;
    }
  }

  std::optional<InvokeResult> invoke(const ApplicationHandle& app, Window&, const InvokeRequest& request) override {
    if (request.command == "filename") return InvokeResult(settings_.file_name);
    if (request.command == "save_window_state") {
      if (auto ok = save(app); !ok) return InvokeResult(std::unexpect, ok.error());
      return InvokeResult(nullptr);
    }
    if (request.command == "restore_state") {
      const auto& args = request.args;
      if (!args.is_object() || !args.contains("label") || !args["label"].is_string())
        return InvokeResult(std::unexpect, "missing the window label");
      auto window = app.get_window(args["label"].get<std::string>());
      auto it = window ? tracked_.find(window->label()) : tracked_.end();
      if (it == tracked_.end()) return InvokeResult(std::unexpect, "no such window");
      PlacementFlags flags = settings_.flags;
      if (args.contains("flags") && args["flags"].is_number_unsigned()) flags = args["flags"].get<PlacementFlags>();
      restore(*window, it->second, flags);
      return InvokeResult(nullptr);
    }
    return std::nullopt;
  }

  void on_loop_end(const ApplicationHandle& app) override { (void)save(app); }

 private:
  struct Tracked {
    std::string key;
    std::optional<PhysicalSize> pending_size;  // a normal-looking resize not yet known to be one
    bool settling = false;                     // after a restore that maximized, until seen maximized
    bool maximized_run = false;                // the last recorded move was one of a maximized window
    guint settle_timer = 0;
  };

  bool handled(const std::string& label) const {
    if (settings_.denylist.contains(label)) return false;
    return !settings_.filter || settings_.filter(label);
  }

  bool has(PlacementFlags f) const { return (flags_now_ & f) != 0; }

  // Applies the remembered placement, or records the current one when there is none.
  void restore(Window& window, Tracked& t, PlacementFlags flags) {
    flags_now_ = flags;
    restoring_ = true;
    {
      std::lock_guard lock(mutex_);
      auto it = cache_.find(t.key);
      if (it != cache_.end() && !window_state::is_empty_placement(it->second)) {
        const PlacementEntry& e = it->second;
        if (has(PLACE_POSITION)) {
          auto monitors = window.available_monitors();
          if (window_state::placement_on_monitors(e, monitors)) {
            window.set_outer_position(e.maximized ? PhysicalPosition{e.prev_x, e.prev_y} : PhysicalPosition{e.x, e.y});
          }
        }
        if (has(PLACE_SIZE) && e.width != 0 && e.height != 0) window.set_inner_size({e.width, e.height});
        if (has(PLACE_MAXIMIZED) && e.maximized) {
          window.maximize();
          start_settling(t);
        }
        if (has(PLACE_VISIBLE) && e.visible) {
          window.show();
          window.set_focus();
        }
      } else {
        PlacementEntry e;
        copy_geometry(window, e);
        if (has(PLACE_MAXIMIZED)) e.maximized = window.is_maximized();
        if (has(PLACE_VISIBLE)) e.visible = window.is_visible();
        if (has(PLACE_DECORATIONS)) e.decorated = window.is_decorated();
        if (has(PLACE_FULLSCREEN)) e.fullscreen = window.is_fullscreen();
        cache_.insert_or_assign(t.key, e);
        if (has(PLACE_VISIBLE)) {
          window.show();
          window.set_focus();
        }
      }
    }
    restoring_ = false;
    flags_now_ = settings_.flags;
  }

  // Copies the window's present state into its entry; "prev_x"/"prev_y" stay as they are.
  void refresh(const Window& window, PlacementEntry& e) const {
    const bool maximized = window.is_maximized();
    const bool minimized = window.is_minimized();
    if (has(PLACE_MAXIMIZED)) e.maximized = maximized;
    if (has(PLACE_FULLSCREEN)) e.fullscreen = window.is_fullscreen();
    if (has(PLACE_DECORATIONS)) e.decorated = window.is_decorated();
    if (has(PLACE_VISIBLE)) e.visible = window.is_visible();
    if (!maximized && !minimized) copy_geometry(window, e);
  }

  // The inner size (when it is one) and the outer position, as the flags select.
  void copy_geometry(const Window& window, PlacementEntry& e) const {
    if (has(PLACE_SIZE)) {
      auto s = window.inner_size();
      if (s.width != 0 && s.height != 0) {
        e.width = s.width;
        e.height = s.height;
      }
    }
    if (has(PLACE_POSITION)) {
      auto p = window.outer_position();
      e.x = p.x;
      e.y = p.y;
    }
  }

  void on_moved(Tracked& t, const Window& window, PhysicalPosition p) {
    if (!has(PLACE_POSITION) || window.is_minimized()) return;
    const bool maximized = window.is_maximized();
    {
      std::lock_guard lock(mutex_);
      auto it = cache_.find(t.key);
      if (it == cache_.end()) return;
      PlacementEntry& e = it->second;
      if (p.x != e.x || p.y != e.y) {
        // Only the first move into the maximized frame leaves the position to unmaximize to.
        if (!t.settling && !(maximized && t.maximized_run)) {
          e.prev_x = e.x;
          e.prev_y = e.y;
        }
        e.x = p.x;
        e.y = p.y;
      }
    }
    t.maximized_run = maximized;
    if (t.settling && maximized) end_settling(t);
  }

  void on_resized(Tracked& t, const Window& window, PhysicalSize size) {
    if (!has(PLACE_SIZE)) return;
    const bool maximized = window.is_maximized();
    if (t.pending_size) {
      // A later frame while maximized tells whether the held-back size was the maximize's own.
      const PhysicalSize held = *std::exchange(t.pending_size, std::nullopt);
      if (!maximized || held != size) record_size(t, held);
    }
    if (maximized || window.is_minimized()) return;
    t.pending_size = size;
  }

  // A held-back size, once the window shows a settled state (a state change or a close).
  void settle_pending_size(Tracked& t, const Window& window, bool final) {
    if (!t.pending_size) return;
    if (window.is_maximized() || window.is_fullscreen()) {
      if (final) t.pending_size.reset();  // most likely the maximize's own
      return;
    }
    if (window.is_minimized()) return;
    record_size(t, *std::exchange(t.pending_size, std::nullopt));
  }

  void record_size(const Tracked& t, PhysicalSize size) {
    if (size.width == 0 || size.height == 0) return;
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(t.key); it != cache_.end()) {
      it->second.width = size.width;
      it->second.height = size.height;
    }
  }

  void start_settling(Tracked& t) {
    end_settling(t);
    t.settling = true;
    // Bounded, for a window manager that never maximizes the window.
    t.settle_timer = g_timeout_add_seconds(
        static_cast<guint>(kSettleLimit.count()),
        [](gpointer data) -> gboolean {
          auto& tracked = *static_cast<Tracked*>(data);
          tracked.settle_timer = 0;
          tracked.settling = false;
          return G_SOURCE_REMOVE;
        },
        &t);
  }

  void end_settling(Tracked& t) {
    if (t.settle_timer != 0) g_source_remove(t.settle_timer);
    t.settle_timer = 0;
    t.settling = false;
  }

  std::expected<void, std::string> save(const ApplicationHandle& app) {
    if (!path_) return std::unexpected("no roaming application-data folder");
    for (const auto& window : app.windows()) {
      auto it = tracked_.find(window->label());
      if (it == tracked_.end()) continue;
      settle_pending_size(it->second, *window, true);
      std::lock_guard lock(mutex_);
      refresh(*window, cache_[it->second.key]);
    }
    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec) return std::unexpected(path_->parent_path().string() + ": " + ec.message());
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = window_state::serialize_placement_file(cache_);
    }
    return window_state::replace_file(*path_, text);
  }

  WindowStateSettings settings_;
  PlacementFlags flags_now_ = settings_.flags;  // the flags of the operation under way
  std::optional<std::filesystem::path> path_;
  std::mutex mutex_;  // guards cache_
  PlacementMap cache_;
  bool restoring_ = false;  // the restore guard: notifications meanwhile are not recorded
  std::map<std::string, Tracked, std::less<>> tracked_;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin(WindowStateSettings settings) {
  return std::make_unique<WindowStatePlugin>(std::move(settings));
}

}  // namespace transom
