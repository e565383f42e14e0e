#pragma once
// Pixel images as the shell hands them around (the default window icon, for instance).
#include <cstdint>
#include <vector>

namespace transom {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows top to bottom, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace transom
