/*
 * Checks the window placement file. parse_placement_file must reject malformed JSON and accept
 * each entry either as an object of ten named members or as a ten-element array in a fixed order.
 * serialize_placement_file must write one exact indented layout that reads back unchanged.
 * placement_on_monitors decides by the corner rule whether a saved rectangle lies on any monitor.
 * entry_with builds one-entry files that differ from a valid one in a single member, so each
 * rejection case tests one fault.
 */
#include <gtest/gtest.h>

#include "placement_file.hpp"

using namespace transom::window_state;
using transom::MonitorInfo;

namespace {

// kMain is the member text of one valid entry, and kMainEntry is its parsed value. The fields run
// in the same order the array form uses.
const std::string kMain =
    R"("width": 800, "height": 600, "x": 10, "y": -20, "prev_x": 5, "prev_y": 6,
       "maximized": true, "visible": false, "decorated": true, "fullscreen": false)";
const PlacementEntry kMainEntry{800, 600, 10, -20, 5, 6, true, false, true, false};

// An empty value leaves that member out instead of replacing it.
std::string entry_with(const std::string& member, const std::string& value) {
  std::string members[10][2] = {{"width", "1"},      {"height", "2"},      {"x", "3"},        {"y", "4"},
                                {"prev_x", "5"},     {"prev_y", "6"},      {"maximized", "false"},
                                {"visible", "true"}, {"decorated", "true"}, {"fullscreen", "false"}};
  std::string out = "{\"main\": {";
  bool first = true;
  for (auto& m : members) {
    if (m[0] == member) {
      if (value.empty()) continue;  // leave the member out
      m[1] = value;
    }
    // Only the first member is written without a leading comma.
    out += (first ? "\"" : ", \"") + m[0] + "\": " + m[1];
    first = false;
  }
  return out + "}}";
}

TEST(PlacementReader, RejectsEveryMalformedForm) {
  // Width and height must be unsigned 32-bit integers and x and y signed 32-bit ones, with no
  // fraction or exponent; booleans must be true or false. A member given twice in one entry, a
  // byte-order mark, a comment or a trailing comma all reject the whole file.
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"top level array", "[]"},
      {"top level number", "5"},
      {"entry is a number", R"({"main": 5})"},
      {"entry is null", R"({"main": null})"},
      {"member missing", entry_with("prev_y", "")},
      {"width negative", entry_with("width", "-1")},
      {"width above u32", entry_with("width", "4294967296")},
      {"width fractional", entry_with("width", "1.0")},
      {"width with exponent", entry_with("width", "1e2")},
      {"width a string", entry_with("width", "\"1\"")},
      {"x fractional", entry_with("x", "1.5")},
      {"x above i32", entry_with("x", "2147483648")},
      {"y below i32", entry_with("y", "-2147483649")},
      {"maximized a number", entry_with("maximized", "1")},
      {"visible null", entry_with("visible", "null")},
      {"member twice", "{\"main\": {" + kMain + R"(, "x": 1}})"},
      {"known member nested", entry_with("decorated", "[true]")},
      {"array of nine", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true]})"},
      {"array of eleven", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true, false, 0]})"},
      {"array in wrong order", R"({"main": [1, 2, 3, 4, 5, 6, false, true, 1, false]})"},
      {"array with nested value", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true, {}]})"},
      {"one bad entry among good", "{\"a\": {" + kMain + R"(}, "b": {"width": 1}})"},
      {"text after the value", "{} x"},
      {"second value", "{}{}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"comment", "{} // c"},
      {"trailing comma", "{\"main\": {" + kMain + "},}"},
      {"invalid UTF-8 in a label", "{\"m\xFF\": {" + kMain + "}}"},
      {"truncated", "{\"main\": {" + kMain},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_placement_file(text).has_value()) << name;
}

TEST(PlacementReader, AcceptsEveryWellFormedForm) {
  // -2147483647 - 1 is written out so that the literal 2147483648 never appears, because it does
  // not fit in int.
  const PlacementEntry limits{4294967295u, 0, -2147483647 - 1, 2147483647, 0, -1, false, true, false, true};
  // When the same label appears twice, the later entry replaces the earlier one and the map keeps
  // a single entry.
  const std::pair<const char*, std::string> cases_main[] = {
      {"object", "{\"main\": {" + kMain + "}}"},
      {"trailing whitespace", "{\"main\": {" + kMain + "}} \t\r\n"},
      {"leading whitespace", " \n{\"main\": {" + kMain + "}}"},
      {"unknown members skipped", "{\"main\": {\"z\": {\"x\": [1, {\"w\": 2}]}, " + kMain + ", \"extra\": 1.5}}"},
      {"array form", R"({"main": [800, 600, 10, -20, 5, 6, true, false, true, false]})"},
      {"later duplicate label holds", "{\"main\": [1, 1, 1, 1, 1, 1, false, true, true, false], \"main\": {" + kMain + "}}"},
      {"minus zero", "{\"main\": {" + kMain + R"(, "ignored": -0}})"},
  };
  for (const auto& [name, text] : cases_main) {
    auto parsed = parse_placement_file(text);
    ASSERT_TRUE(parsed.has_value()) << name << ": " << parsed.error();
    EXPECT_EQ(parsed->size(), 1u) << name;
    EXPECT_EQ(parsed->at("main"), kMainEntry) << name;
  }
  auto at_limits = parse_placement_file(
      R"({"w": {"width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647, "prev_x": 0, "prev_y": -1,)"
      R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": true}, "other": [0,0,0,0,0,0,false,true,true,false]})");
  ASSERT_TRUE(at_limits.has_value()) << at_limits.error();
  EXPECT_EQ(at_limits->at("w"), limits);
  // The all-zero array with visible and decorated true equals PlacementEntry{}, so a default entry
  // has those two members true.
  EXPECT_EQ(at_limits->at("other"), PlacementEntry{});
  auto empty = parse_placement_file("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(PlacementWriter, WritesTheExactForm) {
  // An empty map is written as "{}" with no line feed.
  EXPECT_EQ(serialize_placement_file({}), "{}");
  PlacementMap one{{"main", {1280, 720, -8, 0, 100, 2147483647, true, true, true, false}}};
  EXPECT_EQ(serialize_placement_file(one),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 720,\n"
            "    \"x\": -8,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 100,\n"
            "    \"prev_y\": 2147483647,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // The first label holds a quote, a backslash, a line feed, control byte 0x01, a two-byte UTF-8
  // character and a slash.
  PlacementMap two{{"a\"\\\n\x01\xC3\xA9/", {}}, {"b", {4294967295u, 1, -2147483647 - 1, 0, 0, 0, false, false, false, true}}};
  std::string text = serialize_placement_file(two);
  // Quote, backslash, line feed and the control byte are escaped, while the UTF-8 bytes and the
  // slash are written as they are.
  EXPECT_NE(text.find("  \"a\\\"\\\\\\n\\u0001\xC3\xA9/\": {\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  },\n  \"b\": {\n    \"width\": 4294967295,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"x\": -2147483648,\n"), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  // What is written reads back as it was.
  auto back = parse_placement_file(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, two);
}

// Builds a monitor named "m" at the given position and size, with a scale of 1.0.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) { return {"m", {x, y}, {w, h}, 1.0}; }

TEST(PlacementMonitors, CornerRule) {
  const std::vector<MonitorInfo> one{monitor(0, 0, 1920, 1080)};
  const std::vector<MonitorInfo> two{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  struct Case {
    const char* name;
    PlacementEntry e;
    const std::vector<MonitorInfo>* monitors;
    bool on;
  };
  auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    PlacementEntry e;
    e.x = x, e.y = y, e.width = w, e.height = h;
    return e;
  };
  const std::vector<MonitorInfo> none;
  const std::vector<MonitorInfo> near_max{monitor(2147483647 - 100, 2147483647 - 100, 100, 100)};
  const std::vector<MonitorInfo> near_min{monitor(-2147483647 - 1, -2147483647 - 1, 100, 100)};
  // A corner counts as on a monitor if it is at or past the monitor's left or top edge and before
  // its right or bottom edge; the far corner is x + width. at(-800, -600, 801, 601) puts that
  // corner at (1, 1), which is inside. at(-1, -1, 1921, 1081) puts its corners at -1 and 1920,
  // both outside the range 0 to 1919.
  const Case cases[] = {
      {"inside", at(100, 100, 800, 600), &one, true},
      {"top-left corner on the left and top edges", at(0, 0, 800, 600), &one, true},
      {"only the bottom-right corner inside", at(-800, -600, 801, 601), &one, true},
      {"corners just outside all four edges", at(-1, -1, 1921, 1081), &one, false},
      {"left edge starts on the right edge", at(1920, 100, 800, 600), &one, false},
      {"top edge starts on the bottom edge", at(100, 1080, 800, 600), &one, false},
      {"last pixel", at(1919, 1079, 10, 10), &one, true},
      {"on the second monitor", at(2000, 500, 800, 600), &two, true},
      {"below the second monitor", at(2000, 1024, 800, 600), &two, false},
      {"spanning both, no corner inside either", at(-10, -10, 3300, 1100), &two, false},
      {"no monitors", at(0, 0, 10, 10), &none, false},
      {"zero size inside", at(5, 5, 0, 0), &one, true},
      {"largest x: the right edge must not wrap around to 1", at(2147483647, 0, 2147483650u, 10), &one, false},
      {"largest y: the bottom edge must not wrap around to 1", at(0, 2147483647, 10, 2147483650u), &one, false},
      {"smallest x, largest size: right edge far right", at(-2147483647 - 1, -2147483647 - 1, 4294967295u, 4294967295u), &one, false},
      {"monitor at the top of the range", at(2147483647 - 50, 2147483647 - 50, 10, 10), &near_max, true},
      {"monitor at the bottom of the range", at(-2147483647 - 1, -2147483647 - 1, 4294967295u, 4294967295u), &near_min, true},
      {"corner just past a monitor at the top of the range", at(2147483647, 2147483647, 0, 0), &near_max, false},
  };
  // x + width must be computed wider than 32 bits: 2147483647 + 2147483650 is 4294967297, which
  // would wrap to 1 and land inside the monitor.
  for (const auto& c : cases) EXPECT_EQ(placement_on_monitors(c.e, *c.monitors), c.on) << c.name;
}

}  // namespace
