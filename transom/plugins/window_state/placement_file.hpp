#pragma once
// The window placement file: its entries, its reading rules, its exact written form, and the
// rule that decides whether a remembered position is still on screen. Pure.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "transom/window.hpp"

namespace transom::window_state {

// The remembered placement of one window. Sizes are inner sizes, positions those of the outer
// frame; all in physical pixels.
struct PlacementEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // "x" before the most recent recorded move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const PlacementEntry&) const = default;
};

// Equal to the empty placement: no remembered placement.
inline bool is_empty_placement(const PlacementEntry& e) { return e == PlacementEntry{}; }

// Window label (or its mapped key) -> entry.
using PlacementMap = std::map<std::string, PlacementEntry, std::less<>>;

// Reads the file's text. The whole file must be one JSON object, followed only by spaces, tabs,
// carriage returns and line feeds; each member is an object with all ten members (in any order,
// others skipped, none twice) or an array of the ten values in order. Any fault rejects it all.
std::expected<PlacementMap, std::string> parse_placement_file(std::string_view text);

// The written form: two spaces of indentation per level, members in their fixed order, no final
// line break; "{}" when there is no entry.
std::string serialize_placement_file(const PlacementMap& entries);

// Whether one of the remembered rectangle's four corners lies on one of the monitors (left and
// top edges inside, right and bottom edges outside). Computed without overflow.
bool placement_on_monitors(const PlacementEntry& entry, std::span<const MonitorInfo> monitors);

}  // namespace transom::window_state
