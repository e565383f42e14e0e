// Reading the default window icon from icon files made here, byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "transom/diagnostics.hpp"
#include "transom/icon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// One image of an icon file: its pixels (top row first) and its AND mask (true: transparent).
struct Image {
  std::uint32_t size = 0;
  int bits = 32;  // 32, 24 or 1
  std::vector<Rgba> pixels;
  std::vector<bool> mask;
  bool png = false;           // stored as PNG (the bytes are only the signature and some filler)
  std::size_t cut_bytes = 0;  // bytes cut off the end of the image data
};

Image solid(std::uint32_t size, Rgba colour, int bits = 32) {
  return {size, bits, std::vector<Rgba>(size * size, colour), std::vector<bool>(size * size, false)};
}

void put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32(Bytes& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

Bytes image_data(const Image& img) {
  Bytes d;
  if (img.png) {
    d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
    return d;
  }
  const std::uint32_t n = img.size;
  const std::size_t stride = (n * img.bits + 31) / 32 * 4, mask_stride = (n + 31) / 32 * 4;
  put32(d, 40);
  put32(d, n);
  put32(d, 2 * n);
  put16(d, 1);
  put16(d, img.bits);
  put32(d, 0);
  put32(d, static_cast<std::uint32_t>((stride + mask_stride) * n));
  for (int i = 0; i < 4; ++i) put32(d, 0);
  if (img.bits == 1) put32(d, 0), put32(d, 0xffffff);  // a two-colour palette
  for (std::uint32_t row = n; row-- > 0;) {  // bottom row first
    Bytes line(stride, 0);
    for (std::uint32_t x = 0; x < n; ++x) {
      const Rgba p = img.pixels[row * n + x];
      if (img.bits == 32) {
        std::uint8_t px[4] = {p.b, p.g, p.r, p.a};
        std::memcpy(&line[4 * x], px, 4);
      } else if (img.bits == 24) {
        std::uint8_t px[3] = {p.b, p.g, p.r};
        std::memcpy(&line[3 * x], px, 3);
      }
    }
    d.insert(d.end(), line.begin(), line.end());
  }
  for (std::uint32_t row = n; row-- > 0;) {
    Bytes line(mask_stride, 0);
    for (std::uint32_t x = 0; x < n; ++x)
      if (img.mask[row * n + x]) line[x / 8] |= 0x80 >> (x % 8);
    d.insert(d.end(), line.begin(), line.end());
  }
  d.resize(d.size() - img.cut_bytes);
  return d;
}

Bytes icon_file(const std::vector<Image>& images) {
  Bytes f;
  put16(f, 0);
  put16(f, 1);
  put16(f, images.size());
  std::vector<Bytes> data;
  for (const auto& i : images) data.push_back(image_data(i));
  std::uint32_t offset = 6 + 16 * images.size();
  for (std::size_t k = 0; k < images.size(); ++k) {
    const auto dim = static_cast<std::uint8_t>(images[k].size >= 256 ? 0 : images[k].size);
    f.insert(f.end(), {dim, dim, 0, 0});
    put16(f, 1);
    put16(f, images[k].bits);
    put32(f, static_cast<std::uint32_t>(data[k].size()));
    put32(f, offset);
    offset += static_cast<std::uint32_t>(data[k].size());
  }
  for (const auto& d : data) f.insert(f.end(), d.begin(), d.end());
  return f;
}

Rgba at(const transom::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = &img.rgba[(y * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kRed{200, 10, 20, 255}, kBlue{5, 15, 220, 255}, kGreen{10, 210, 30, 255};

TEST(IconImage, KeepsItsOwnAlphaAndSwapsBlueAndRed) {
  Image img = solid(32, {}, 32);
  for (std::uint32_t i = 0; i < 32 * 32; ++i) {
    img.pixels[i] = {static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i % 256), static_cast<std::uint8_t>(i % 3 ? 128 : 0)};
    img.mask[i] = true;  // would make everything transparent, were it read
  }
  auto read = transom::read_icon_image(icon_file({img}), {32, 32});
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->rgba.size(), 32u * 32 * 4);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(at(*read, x, y), img.pixels[y * 32 + x]) << x << "," << y;
}

TEST(IconImage, WithoutAlphaTakesItFromTheMask) {
  for (int bits : {32, 24}) {
    Image img = solid(16, {30, 60, 90, 0}, bits);
    for (std::uint32_t i = 0; i < 16 * 16; ++i) img.mask[i] = (i % 5 == 0);
    img.pixels[17] = {1, 2, 3, 0};
    auto read = transom::read_icon_image(icon_file({img}), {16, 16});
    ASSERT_TRUE(read.has_value()) << read.error();
    for (std::uint32_t i = 0; i < 16 * 16; ++i) {
      const Rgba colour = i == 17 ? Rgba{1, 2, 3, 0} : Rgba{30, 60, 90, 0};
      const Rgba want{colour.r, colour.g, colour.b, static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 255)};
      ASSERT_EQ(at(*read, i % 16, i / 16), want) << bits << " bits, pixel " << i;
    }
    // The rows come out top first: the first row's pixel 1 is the one set above (17 = row 1).
    EXPECT_EQ(at(*read, 1, 1).r, 1) << bits;
  }
}

TEST(IconImage, ChoosesTheEntryForTheSizeAndStretchesTheNearest) {
  const auto file = icon_file({solid(16, kRed), solid(48, kBlue)});
  struct Case {
    int size;
    Rgba colour;
  } cases[] = {{16, kRed}, {32, kBlue}, {48, kBlue}, {64, kBlue}, {8, kRed}};
  for (const auto& c : cases) {
    auto read = transom::read_icon_image(file, {c.size, c.size});
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->width, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(read->height, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(at(*read, 0, 0), c.colour) << c.size;
    EXPECT_EQ(at(*read, c.size - 1, c.size - 1), c.colour) << c.size;
  }
  // Of two images of the size, the one with more bits a pixel; PNG images only when nothing else.
  auto two = transom::read_icon_image(icon_file({solid(32, kRed, 24), solid(32, kGreen, 32), {32, 32, {}, {}, true}}), {32, 32});
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(at(*two, 5, 5), kGreen);
}

TEST(IconImage, RefusesWhatItCannotRead) {
  Image monochrome = solid(32, {255, 255, 255, 0}, 1);
  Image cut = solid(32, kRed);
  cut.cut_bytes = 128 + 4 * 32 * 2;  // the mask and two rows of colour
  Image no_mask = solid(32, {1, 2, 3, 0});
  no_mask.cut_bytes = 4;
  Bytes outside = icon_file({solid(16, kRed)});
  outside[18] = 0xff;  // the image's offset
  Bytes no_images = {0, 0, 1, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  } cases[] = {
      {"empty", {}, "the icon resource is not an icon file"},
      {"a cursor file", {0, 0, 2, 0, 1, 0}, "the icon resource is not an icon file"},
      {"no image", no_images, "the icon file holds no image"},
      {"directory cut", {0, 0, 1, 0, 1, 0, 32, 32}, "the icon file's directory is truncated"},
      {"image outside", outside, "icon image 0 lies outside the icon file"},
      {"monochrome", icon_file({monochrome}), "monochrome icons are not supported"},
      {"only PNG", icon_file({{256, 32, {}, {}, true}}), "PNG-compressed icon images are not supported"},
      {"fewer lines", icon_file({cut}), "the colour bitmap has fewer lines than the icon's height"},
      {"no mask for its alpha", icon_file({no_mask}), "the mask bitmap has fewer lines than the icon's height"},
  };
  for (const auto& c : cases) {
    auto read = transom::read_icon_image(c.file, {32, 32});
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(IconMetrics, ThirtyTwoTimesTheDisplayScale) {
  struct Case {
    const char* scale;
    int side;
  } cases[] = {{nullptr, 32}, {"1", 32}, {"2", 64}, {"0", 0}, {"-1", -32}, {"two", 32}, {"", 32}};
  for (const auto& c : cases) {
    if (c.scale) {
      setenv("GDK_SCALE", c.scale, 1);
    } else {
      unsetenv("GDK_SCALE");
    }
    const auto m = transom::system_icon_metrics();
    EXPECT_EQ(m.width, c.side) << (c.scale ? c.scale : "unset");
    EXPECT_EQ(m.height, c.side) << (c.scale ? c.scale : "unset");
  }
  unsetenv("GDK_SCALE");
}

TEST(DefaultWindowIcon, WithoutAnIconResourceThereIsNoneAndAWarning) {
  // This test program carries no icon resource.
  ASSERT_TRUE(transom::application_icon_resource().empty());
  std::mutex m;
  std::vector<std::string> seen;
  transom::diagnostics::set_sink([&](transom::diagnostics::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(m);
    seen.push_back((level == transom::diagnostics::Level::Warn ? "warn " : "other ") + std::string(target) + " " +
                   std::string(message));
  });
  EXPECT_FALSE(transom::load_default_window_icon().has_value());
  transom::diagnostics::set_sink({});
  EXPECT_EQ(seen, std::vector<std::string>{"warn transom::image failed to load the default window icon from the application "
                                           "icon resource: the executable has no icon resource 32512"});
}

}  // namespace
