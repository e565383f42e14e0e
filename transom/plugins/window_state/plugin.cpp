// The window-state plug-in: restore at creation, tracking while the window lives, refresh on
// close, one write at the end of the loop. The order rules of the window's events are the
// tracker's (placement_tracker.hpp).
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "placement_file.hpp"
#include "placement_tracker.hpp"
#include "transom/application.hpp"
#include "transom/config.hpp"
#include "transom/folders.hpp"
#include "transom/platform/loop_timer.hpp"
#include "transom/platform/whole_file.hpp"
#include "transom/window_state.hpp"

namespace transom {
namespace {

using window_state::PlacementEntry;
using window_state::PlacementMap;
using window_state::PlacementTracker;
using window_state::WindowFacts;

// How long a restore that maximized waits at most to see the window maximized.
constexpr std::chrono::seconds kSettleLimit{5};

// Keeps one cache of entries for all windows, read at initialisation and written whole by save.
// tracked_ holds per-window event state keyed by label, while cache_ is keyed by the mapped key,
// so two labels that map to one key share an entry.
class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "window-state"; }

  // Always succeeds. With no roaming folder, path_ stays empty and only save reports it; a file
  // that cannot be read or parsed leaves the cache empty, and the next save writes the cache over
  // it.
  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json&) override {
    if (auto dir = folders::roaming_app_data()) {
      path_ = *dir / app.config().identifier / settings_.file_name;
      if (auto text = platform::read_regular_file(*path_)) {
        if (auto entries = window_state::parse_placement_file(*text)) cache_ = std::move(*entries);
      }
    }
    return {};
  }

  void on_window_created(const ApplicationHandle&, Window& window) override {
    const std::string& label = window.label();
    if (!handled(label)) return;
    // try_emplace keeps the existing Tracked for a label seen before, but its key is recomputed
    // below.
    auto& t = tracked_.try_emplace(label, settings_.flags).first->second;
    t.key = settings_.map_label ? settings_.map_label(label) : label;
    if (!settings_.skip_initial_state.contains(label)) restore(window, t, settings_.flags);
    // restore takes mutex_ itself, and std::mutex is not recursive, so this lock is taken only
    // after restore returns.
    std::lock_guard lock(mutex_);
    // Makes sure an entry exists even when the restore was skipped, so that with_entry finds one
    // for the window's events; an entry read from the file is left as it is.
    cache_.try_emplace(t.key);
  }

  void on_window_event(const ApplicationHandle&, Window& window, const WindowEvent& event) override {
    auto it = tracked_.find(window.label());
    if (it == tracked_.end()) return;
    Tracked& t = it->second;
    // Checked before with_entry, so a notification raised while restore holds mutex_ returns here
    // and never locks it again. Destroyed still passes, so the window leaves tracked_.
    if (restoring_ && event.kind != WindowEventKind::Destroyed) return;
    switch (event.kind) {
      case WindowEventKind::Moved:
        with_entry(t, [&](PlacementEntry& e) { t.tracker.moved(e, event.position, facts(window)); });
        break;
      case WindowEventKind::Resized:
        with_entry(t, [&](PlacementEntry& e) { t.tracker.resized(e, event.size, facts(window)); });
        break;
      case WindowEventKind::StateChanged:
        with_entry(t, [&](PlacementEntry& e) { t.tracker.state_changed(e, facts(window)); });
        break;
      case WindowEventKind::CloseRequested:
        settle_and_refresh(t, window);
        break;
      case WindowEventKind::Destroyed:
        // Only the tracking state goes; the window's entry stays in the cache and is written by
        // the next save.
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
      // A caller may change what this one restore applies; a flags value that is not an unsigned
      // number is ignored, and the configured flags apply.
      if (args.contains("flags") && args["flags"].is_number_unsigned()) flags = args["flags"].get<PlacementFlags>();
      restore(*window, it->second, flags);
      return InvokeResult(nullptr);
    }
    // Returns no result for any other command.
    return std::nullopt;
  }

  // Nothing receives the loop-end save's result, so its error is dropped.
  void on_loop_end(const ApplicationHandle& app) override { (void)save(app); }

 private:
  struct Tracked {
    explicit Tracked(PlacementFlags flags) : tracker(flags) {}
    std::string key;
    PlacementTracker tracker;
    platform::LoopTimer settle_limit;  // ends the tracker's settling after a restore that maximized
  };

  static WindowFacts facts(const Window& window) {
    return {window.is_maximized(), window.is_minimized(), window.is_fullscreen()};
  }

  // Runs `fn` on the window's entry under the cache lock; nothing when it has none.
  template <typename Fn>
  void with_entry(const Tracked& t, Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(t.key); it != cache_.end()) fn(it->second);
  }

  // What the tracker holds back is decided, then the window's present state is copied in.
  void settle_and_refresh(Tracked& t, const Window& window) {
    const WindowFacts now = facts(window);
    std::lock_guard lock(mutex_);
    // operator[] creates the entry if it is missing. The settle comes first: for a normal window,
    // refresh then overwrites the geometry from the window itself; for a maximized or minimized
    // one, refresh leaves the geometry alone and what the settle recorded stands.
    PlacementEntry& e = cache_[t.key];
    t.tracker.settle(e, now);
    refresh(window, e);
  }

  // The denylist wins over the filter; with no filter set, every other label is handled.
  bool handled(const std::string& label) const {
    if (settings_.denylist.contains(label)) return false;
    return !settings_.filter || settings_.filter(label);
  }

  // Reads flags_now_, so the helpers below follow the flags of a restore under way, and
  // settings_.flags otherwise.
  bool has(PlacementFlags f) const { return (flags_now_ & f) != 0; }

  // Applies the remembered placement, or records the current one when there is none.
  void restore(Window& window, Tracked& t, PlacementFlags flags) {
    flags_now_ = flags;
    restoring_ = true;
    {
      std::lock_guard lock(mutex_);
      auto it = cache_.find(t.key);
      // An all-default entry, such as the one on_window_created adds, counts as nothing
      // remembered.
      if (it != cache_.end() && !window_state::is_empty_placement(it->second)) {
        const PlacementEntry& e = it->second;
        if (has(PLACE_POSITION)) {
          auto monitors = window.available_monitors();
          // The position is applied only when a corner of the remembered rectangle lies on a
          // present monitor; otherwise the window stays wherever it was created.
          if (window_state::placement_on_monitors(e, monitors)) {
            // For a maximized entry, x/y hold the maximized frame, so the window is placed at
            // prev_x/prev_y, the frame before that move, which is where it goes when unmaximized.
            window.set_outer_position(e.maximized ? PhysicalPosition{e.prev_x, e.prev_y} : PhysicalPosition{e.x, e.y});
          }
        }
        if (has(PLACE_SIZE) && e.width != 0 && e.height != 0) window.set_inner_size({e.width, e.height});
        if (has(PLACE_MAXIMIZED) && e.maximized) {
          window.maximize();
          t.tracker.restored_maximized();
          // Bounded, for a window manager that never maximizes the window.
          t.settle_limit = platform::LoopTimer(kSettleLimit, [&tracker = t.tracker] { tracker.settle_expired(); });
        }
        if (has(PLACE_VISIBLE) && e.visible) {
          window.show();
          window.set_focus();
        }
      } else {
        // Fields that the flags do not select keep PlacementEntry's defaults, e.g. visible stays
        // true.
        PlacementEntry e;
        copy_geometry(window, e);
        if (has(PLACE_MAXIMIZED)) e.maximized = window.is_maximized();
        if (has(PLACE_VISIBLE)) e.visible = window.is_visible();
        if (has(PLACE_DECORATIONS)) e.decorated = window.is_decorated();
        if (has(PLACE_FULLSCREEN)) e.fullscreen = window.is_fullscreen();
        cache_.insert_or_assign(t.key, e);
        // With nothing remembered, the window is still shown when visibility is among the flags.
        if (has(PLACE_VISIBLE)) {
          window.show();
          window.set_focus();
        }
      }
    }
    // The flags return to the configured ones, so later events and saves use those.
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
    // The geometry of a maximized or minimized window is not written, so the entry keeps the
    // normal frame that the tracker recorded.
    if (!maximized && !minimized) copy_geometry(window, e);
  }

  // The inner size (when it is one) and the outer position, as the flags select.
  void copy_geometry(const Window& window, PlacementEntry& e) const {
    if (has(PLACE_SIZE)) {
      auto s = window.inner_size();
      // A zero width or height is not stored, and the previous size stays.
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

  std::expected<void, std::string> save(const ApplicationHandle& app) {
    if (!path_) return std::unexpected("no roaming application-data folder");
    // Only windows that are still open are settled; a destroyed window's entry stays as it was
    // last recorded.
    for (const auto& window : app.windows()) {
      auto it = tracked_.find(window->label());
      if (it == tracked_.end()) continue;
      settle_and_refresh(it->second, *window);
    }
    std::error_code ec;
    // create_directories succeeds when the folder already exists, so only a real failure returns
    // here.
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec) return std::unexpected(path_->parent_path().string() + ": " + ec.message());
    std::string text;
    {
      // The text is serialized under the lock, and the file is written only after the lock is
      // released.
      std::lock_guard lock(mutex_);
      text = window_state::serialize_placement_file(cache_);
    }
    return platform::replace_file(*path_, text);
  }

  WindowStateSettings settings_;
  // Initialised from settings_, which is declared above it and so is constructed first.
  PlacementFlags flags_now_ = settings_.flags;  // the flags of the operation under way
  std::optional<std::filesystem::path> path_;
  std::mutex mutex_;  // guards cache_
  // Keyed by the mapped key; entries are added or replaced here but never erased.
  PlacementMap cache_;
  bool restoring_ = false;  // the restore guard: notifications meanwhile are not recorded
  // Keyed by window label, with one node per handled window from creation until Destroyed.
  std::map<std::string, Tracked, std::less<>> tracked_;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin(WindowStateSettings settings) {
  return std::make_unique<WindowStatePlugin>(std::move(settings));
}

}  // namespace transom
