/*
 * Provides a Window with no display for tests of the shell's core. Geometry, scale and focus are
 * fixed values, and the setters for position, size and title do nothing, so every read returns the
 * same numbers whatever a test requests. Only maximize and unmaximize, and show and hide, change
 * any state, and later reads of is_maximized and is_visible report that change. The title is built
 * from the label, so label "main" gives "Title of main".
 */
#pragma once
// A window without a display for tests of the shell's core: fixed geometry and monitors (two side
// by side unless given), a title made from its label, and the maximized and visible states that
// its requests change.
#include <atomic>
#include <string>
#include <vector>

#include "transom/window.hpp"

namespace transom::testing {

class StandInWindow final : public Window {
 public:
  // The default monitors sit side by side: "left" at the origin, 1920 by 1080 at scale 1.0, and
  // "right" from x 1920, its left neighbour's right edge, at 2560 by 1440 and scale 2.0.
  // scale_factor still returns 1.0.
  explicit StandInWindow(std::string label, std::vector<MonitorInfo> monitors = {{"left", {0, 0}, {1920, 1080}, 1.0},
                                                                               {"right", {1920, 0}, {2560, 1440}, 2.0}})
      : label_(std::move(label)), monitors_(std::move(monitors)) {}
  const std::string& label() const override { return label_; }
  PhysicalPosition outer_position() const override { return {10, 20}; }
  PhysicalSize inner_size() const override { return {1200, 820}; }
  // The outer size is the inner size plus a frame of 2 pixels in width and 30 in height: 1202 -
  // 1200 and 850 - 820.
  PhysicalSize outer_size() const override { return {1202, 850}; }
  double scale_factor() const override { return 1.0; }
  bool is_maximized() const override { return maximized_; }
  bool is_minimized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_visible() const override { return visible_; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return true; }
  bool is_resizable() const override { return true; }
  std::string title() const override { return "Title of " + label_; }
  std::vector<MonitorInfo> available_monitors() const override { return monitors_; }
  void set_outer_position(PhysicalPosition) override {}
  void set_inner_size(PhysicalSize) override {}
  void set_title(const std::string&) override {}
  void maximize() override { maximized_ = true; }
  void unmaximize() override { maximized_ = false; }
  void minimize() override {}
  void unminimize() override {}
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void set_focus() override {}
  void close() override {}
  // navigate does not change this; the same https address is always returned.
  std::string url() const override { return "https://somewhere.else/"; }
  void navigate(const std::string&) override {}
  void eval_script(const std::string&) override {}

 private:
  std::string label_;
  std::vector<MonitorInfo> monitors_;
  bool maximized_ = false;
  // Visibility is atomic, so show or hide on one thread and is_visible on another do not form a
  // data race. The maximized flag is a plain bool with no such guarantee.
  std::atomic<bool> visible_{true};
};

}  // namespace transom::testing
