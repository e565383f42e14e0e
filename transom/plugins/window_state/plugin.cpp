// The window-state plug-in: restore at creation, tracking while the window lives, refresh on
// close, one write at the end of the loop.
//
// On X11 the window manager answers requests later and in its own order: it may report the
// frame of a maximize before it reports the maximized state, and the answers to the restore's
// own requests arrive after the restore has returned. So a move or resize is never recorded from
// the notification itself: each notification (re)starts a short settle timer, and when the
// window has been quiet that long its state is read back and recorded by the same rules
// (nothing while minimized, no size while maximized, "prev_x"/"prev_y" shifted by each
// recorded move). The first reading after a restore that maximized the window is the restore's
// own result and records nothing, so the remembered normal frame survives.
#include <glib.h>

#include <chrono>
#include <mutex>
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

constexpr std::chrono::milliseconds kSettleDelay{150};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "window-state"; }

  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json&) override {
    app_ = app.clone();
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
    t.plugin = this;
    t.label = label;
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
      case WindowEventKind::Resized:
      case WindowEventKind::StateChanged:
        if (!restoring_) schedule_sample(t);
        break;
      case WindowEventKind::CloseRequested: {
        flush_sample(t, window);
        std::lock_guard lock(mutex_);
        refresh(window, cache_[t.key]);
        break;
      }
      case WindowEventKind::Destroyed:
        cancel_sample(t);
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
    WindowStatePlugin* plugin = nullptr;
    std::string label;
    std::string key;
    guint sample_source = 0;
    bool settling = false;  // the next reading is the result of a restore that maximized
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
          t.settling = true;
        }
        if (has(PLACE_VISIBLE) && e.visible) {
          window.show();
          window.set_focus();
        }
      } else {
        PlacementEntry e;
        if (has(PLACE_SIZE)) {
          auto s = window.inner_size();
          e.width = s.width;
          e.height = s.height;
        }
        if (has(PLACE_POSITION)) {
          auto p = window.outer_position();
          e.x = p.x;
          e.y = p.y;
        }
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
    if (maximized || minimized) return;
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

  // Records the window's settled state as the move and resize rules say.
  void sample(Tracked& t, const Window& window) {
    if (!window.is_visible() || window.is_minimized()) return;
    const bool maximized = window.is_maximized();
    if (std::exchange(t.settling, false) && maximized) return;
    std::lock_guard lock(mutex_);
    auto it = cache_.find(t.key);
    if (it == cache_.end()) return;
    PlacementEntry& e = it->second;
    if (has(PLACE_POSITION)) {
      auto p = window.outer_position();
      if (p.x != e.x || p.y != e.y) {
        e.prev_x = e.x;
        e.prev_y = e.y;
        e.x = p.x;
        e.y = p.y;
      }
    }
    if (has(PLACE_SIZE) && !maximized) {
      auto s = window.inner_size();
      if (s.width != 0 && s.height != 0) {
        e.width = s.width;
        e.height = s.height;
      }
    }
  }

  void schedule_sample(Tracked& t) {
    cancel_sample(t);
    t.sample_source = g_timeout_add(static_cast<guint>(kSettleDelay.count()), &WindowStatePlugin::on_settled, &t);
  }

  void cancel_sample(Tracked& t) {
    if (t.sample_source != 0) g_source_remove(t.sample_source);
    t.sample_source = 0;
  }

  // A reading still waiting for its timer is taken now.
  void flush_sample(Tracked& t, const Window& window) {
    if (t.sample_source == 0) return;
    cancel_sample(t);
    sample(t, window);
  }

  static gboolean on_settled(gpointer data) {
    auto& t = *static_cast<Tracked*>(data);
    t.sample_source = 0;
    if (auto window = t.plugin->app_.get_window(t.label)) t.plugin->sample(t, *window);
    return G_SOURCE_REMOVE;
  }

  std::expected<void, std::string> save(const ApplicationHandle& app) {
    if (!path_) return std::unexpected("no roaming application-data folder");
    for (const auto& window : app.windows()) {
      auto it = tracked_.find(window->label());
      if (it == tracked_.end()) continue;
      flush_sample(it->second, *window);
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
  ApplicationHandle app_;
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
