// The window placement file read from any bytes: taken whole or refused with a message; what is
// taken writes out in the fixed form, which reads back to the same entries, and the on-screen
// rule answers for each entry without overflow.
#include <vector>

#include "fuzz_check.hpp"
#include "placement_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ws = transom::window_state;
  auto entries = ws::parse_placement_file(brimvale::fuzz::as_text(data, size));
  if (!entries) {
    FUZZ_CHECK(!entries.error().empty());
    return 0;
  }
  const std::string written = ws::serialize_placement_file(*entries);
  auto again = ws::parse_placement_file(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *entries);
  FUZZ_CHECK(ws::serialize_placement_file(*again) == written);

  // Monitors at the edges of the coordinate range, where a sum of position and size overflows.
  std::vector<transom::MonitorInfo> monitors(3);
  monitors[0].position = {0, 0};
  monitors[0].size = {1920, 1080};
  monitors[1].position = {INT32_MAX - 10, INT32_MAX - 10};
  monitors[1].size = {UINT32_MAX, UINT32_MAX};
  monitors[2].position = {INT32_MIN, INT32_MIN};
  monitors[2].size = {UINT32_MAX, 1};
  for (const auto& [label, entry] : *entries) (void)ws::placement_on_monitors(entry, monitors);
  return 0;
}
