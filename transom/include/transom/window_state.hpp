#pragma once
// The window-state plug-in: remembers each window's size, position and maximized state in a
// JSON file under the roaming application-data folder, restores it when the window is created
// and writes the file once, when the event loop ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "transom/plugin.hpp"

namespace transom {

// What is recorded and restored.
using PlacementFlags = std::uint32_t;
inline constexpr PlacementFlags PLACE_SIZE = 0x01;         // "width", "height": the inner size
inline constexpr PlacementFlags PLACE_POSITION = 0x02;     // "x", "y" (and "prev_x", "prev_y"): the outer position
inline constexpr PlacementFlags PLACE_MAXIMIZED = 0x04;    // "maximized"
inline constexpr PlacementFlags PLACE_VISIBLE = 0x08;      // "visible": shown and focused
inline constexpr PlacementFlags PLACE_DECORATIONS = 0x10;  // "decorated": frame and title bar
inline constexpr PlacementFlags PLACE_FULLSCREEN = 0x20;   // "fullscreen"
inline constexpr PlacementFlags PLACE_ALL = 0x3F;

struct WindowStateSettings {
  PlacementFlags flags = PLACE_ALL;
  std::string file_name = ".window-state.json";
  std::set<std::string, std::less<>> denylist;            // labels neither restored nor tracked
  std::set<std::string, std::less<>> skip_initial_state;  // labels tracked but not restored at creation
  std::function<bool(const std::string& label)> filter;   // when set: only labels it accepts are handled
  std::function<std::string(const std::string& label)> map_label;  // when set: the file's key for a label
};

// The plug-in "window-state".
std::unique_ptr<Plugin> window_state_plugin(WindowStateSettings settings);

}  // namespace transom
