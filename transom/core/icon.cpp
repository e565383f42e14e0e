/*
 * Builds the default window icon from an icon file linked into the executable, whose bounds come
 * from weak linker symbols. read_directory parses the file's directory and choose_entry picks an
 * image for the wanted size. read_bitmap decodes an uncompressed 4, 8, 24 or 32-bit bitmap into
 * top-down BGRA plus a one-bit mask. read_icon_image stretches that to the size, takes alpha from
 * the mask when the colours carry none, and swaps to RGBA. The size is 32 times GDK_SCALE, and any
 * failure is logged as a warning and yields no icon.
 */
#include "transom/icon.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "transom/diagnostics.hpp"

// The bounds of the embedded icon resource, provided by the linker when the section exists.
extern "C" {
// Being weak, both addresses are null when no such section was linked, which
// application_icon_resource checks.
extern const unsigned char __start_transom_icon_32512[] __attribute__((weak, visibility("hidden")));
extern const unsigned char __stop_transom_icon_32512[] __attribute__((weak, visibility("hidden")));
}

namespace transom {
namespace {

using Error = std::unexpected<std::string>;
using Bytes = std::span<const std::uint8_t>;

constexpr int kFallbackIconSize = 32;
constexpr std::uint32_t kMaxImageSide = 1024;

// Little-endian reads; callers check the bounds beforehand.
std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t i32(Bytes b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

struct DirectoryEntry {
  std::uint32_t width;   // 0 in the file means 256
  std::uint32_t height;
  std::uint16_t bits;
  Bytes data;
  bool png;
};

std::expected<std::vector<DirectoryEntry>, std::string> read_directory(Bytes file) {
  // The header is six bytes and each directory entry sixteen, so three images need at least 54
  // bytes.
  if (file.size() < 6 || u16(file, 0) != 0 || u16(file, 2) != 1) return Error("the icon resource is not an icon file");
  const std::size_t count = u16(file, 4);
  if (count == 0) return Error("the icon file holds no image");
  if (file.size() < 6 + 16 * count) return Error("the icon file's directory is truncated");
  std::vector<DirectoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::uint32_t size = u32(file, at + 8);
    const std::uint32_t offset = u32(file, at + 12);
    // Written as size > size - offset so that offset + size cannot overflow; at least 8 bytes
    // keeps the PNG signature comparison inside the data.
    if (offset > file.size() || size > file.size() - offset || size < 8) {
      return Error("icon image " + std::to_string(i) + " lies outside the icon file");
    }
    Bytes data = file.subspan(offset, size);
    const bool png = std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    // A stored width or height byte of 0 becomes 256.
    entries.push_back({file[at] == 0 ? 256u : file[at], file[at + 1] == 0 ? 256u : file[at + 1], u16(file, at + 6), data, png});
  }
  return entries;
}

// The entry the system would take for `size`.
const DirectoryEntry& choose_entry(const std::vector<DirectoryEntry>& all, IconSize size) {
  // Bitmap entries are preferred over PNG ones; PNG entries are taken only when there is nothing
  // else, and read_icon_image then rejects them.
  std::vector<const DirectoryEntry*> candidates;
  for (const auto& e : all)
    if (!e.png) candidates.push_back(&e);
  if (candidates.empty())
    for (const auto& e : all) candidates.push_back(&e);
  const auto w = static_cast<std::uint32_t>(size.width), h = static_cast<std::uint32_t>(size.height);
  const DirectoryEntry* exact = nullptr;
  const DirectoryEntry* larger = nullptr;
  const DirectoryEntry* largest = nullptr;
  // For 32 x 32 with 16 x 16, 48 x 48 8-bit and 48 x 48 32-bit entries, there is no exact match,
  // and of the larger ones with equal area the 32-bit wins. With nothing at least as large, the
  // largest area is taken.
  for (const auto* e : candidates) {
    if (e->width == w && e->height == h && (!exact || e->bits > exact->bits)) exact = e;
    if (e->width >= w && e->height >= h &&
        (!larger || e->width * e->height < larger->width * larger->height ||
         (e->width * e->height == larger->width * larger->height && e->bits > larger->bits))) {
      larger = e;
    }
    if (!largest || e->width * e->height > largest->width * largest->height) largest = e;
  }
  return exact ? *exact : larger ? *larger : *largest;
}

// One bitmap icon image, as stored: BGRA rows top to bottom, and the mask (0 or 255 a pixel).
struct StoredImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
};

std::expected<StoredImage, std::string> read_bitmap(Bytes data) {
  if (data.size() < 40) return Error("the icon image's header is truncated");
  const std::uint32_t header_size = u32(data, 0);
  const std::int32_t width = i32(data, 4);
  const std::int32_t double_height = i32(data, 8);
  const std::uint16_t planes = u16(data, 12);
  const std::uint16_t bits = u16(data, 14);
  const std::uint32_t compression = u32(data, 16);
  const std::uint32_t colours_used = u32(data, 32);
  if (header_size < 40 || header_size > data.size()) return Error("the icon image has no bitmap header");
  // The header height covers the colour rows and the mask rows, so it must be even and the image
  // is half of it.
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0 || static_cast<std::uint32_t>(width) > kMaxImageSide ||
      static_cast<std::uint32_t>(double_height / 2) > kMaxImageSide || planes != 1) {
    return Error("the icon image's bitmap header is not valid");
  }
  if (bits == 1) return Error("monochrome icons are not supported");
  if (bits != 4 && bits != 8 && bits != 24 && bits != 32) return Error("icon images of " + std::to_string(bits) + " bits a pixel are not supported");
  if (compression != 0) return Error("compressed icon bitmaps are not supported");

  StoredImage img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(double_height / 2);
  // 8 bits with colours_used 0 gives 256 palette entries, colours_used 300 is capped at 256, and 4
  // bits with colours_used 5 gives 5.
  const std::size_t palette_size = bits <= 8 ? (colours_used != 0 ? std::min<std::uint32_t>(colours_used, 1u << bits) : 1u << bits) : 0;
  const std::size_t pixels_at = header_size + 4 * palette_size;
  if (pixels_at > data.size()) return Error("the icon image's palette is truncated");
  // Rows are padded to four bytes: a 20-pixel row at 4 bits is 80 bits, so 12 bytes, and its mask
  // row is 4 bytes.
  const std::size_t stride = ((img.width * bits + 31) / 32) * 4;
  const std::size_t mask_stride = ((img.width + 31) / 32) * 4;
  const std::size_t colour_lines = std::min<std::size_t>(img.height, (data.size() - pixels_at) / stride);
  if (colour_lines < img.height) return Error("the colour bitmap has fewer lines than the icon's height");
  const std::size_t mask_at = pixels_at + stride * img.height;
  // The mask may hold fewer rows than the image; that matters only if the colours turn out to
  // carry no alpha.
  const std::size_t mask_lines = std::min<std::size_t>(img.height, (data.size() - mask_at) / mask_stride);

  img.bgra.assign(std::size_t{img.width} * img.height * 4, 0);
  img.mask.assign(std::size_t{img.width} * img.height, 0);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    // Stored rows run from bottom to top.
    const std::size_t row = pixels_at + stride * (img.height - 1 - y);
    std::uint8_t* out = &img.bgra[std::size_t{y} * img.width * 4];
    for (std::uint32_t x = 0; x < img.width; ++x, out += 4) {
      if (bits == 32) {
        std::memcpy(out, &data[row + 4 * x], 4);
      } else if (bits == 24) {
        // 24-bit pixels keep alpha 0 from the assign above.
        std::memcpy(out, &data[row + 3 * x], 3);
      } else {
        const std::uint8_t byte = data[row + x * bits / 8];
        // At 4 bits, even columns take the high nibble. An index outside the palette leaves the
        // pixel zero.
        const std::size_t index = bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 0x0f);
        if (index < palette_size) std::memcpy(out, &data[header_size + 4 * index], 3);
      }
    }
  }
  if (mask_lines < img.height) {
    img.mask.clear();  // read only when needed; its absence fails then
  } else {
    for (std::uint32_t y = 0; y < img.height; ++y) {
      const std::size_t row = mask_at + mask_stride * (img.height - 1 - y);
      for (std::uint32_t x = 0; x < img.width; ++x) {
        // Mask bits run from the most significant bit of each byte; a set bit becomes 255.
        img.mask[std::size_t{y} * img.width + x] = (data[row + x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      }
    }
  }
  return img;
}

// Nearest-pixel stretch of `src` (w x h, `channels` bytes a pixel) to `to_w` x `to_h`.
std::vector<std::uint8_t> stretch(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                  std::uint32_t to_w, std::uint32_t to_h, std::size_t channels) {
  if (w == to_w && h == to_h) return src;
  std::vector<std::uint8_t> out(std::size_t{to_w} * to_h * channels);
  for (std::uint32_t y = 0; y < to_h; ++y) {
    // Nearest pixel by integer division: stretching 16 to 32, column 5 reads source column 5 * 16
    // / 32 = 2.
    const std::uint32_t sy = static_cast<std::uint32_t>((std::uint64_t{y} * h) / to_h);
    for (std::uint32_t x = 0; x < to_w; ++x) {
      const std::uint32_t sx = static_cast<std::uint32_t>((std::uint64_t{x} * w) / to_w);
      std::memcpy(&out[(std::size_t{y} * to_w + x) * channels], &src[(std::size_t{sy} * w + sx) * channels], channels);
    }
  }
  return out;
}

}  // namespace

IconSize system_icon_metrics() {
  int scale = 1;
  if (const char* s = std::getenv("GDK_SCALE"); s != nullptr && *s != '\0') {
    std::string_view text(s);
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Only a string that is wholly a number is used; "2" gives 64, and "abc" or "2x" keeps scale
    // 1.
    if (ec == std::errc() && end == text.data() + text.size()) scale = parsed;
  }
  // The scale is clamped to -32..32; a non-positive result is replaced by 32 in
  // load_default_window_icon.
  const int side = kFallbackIconSize * std::clamp(scale, -32, 32);
  return {side, side};
}

std::span<const std::uint8_t> application_icon_resource() {
  if (__start_transom_icon_32512 == nullptr || __stop_transom_icon_32512 == nullptr) return {};
  return {__start_transom_icon_32512, static_cast<std::size_t>(__stop_transom_icon_32512 - __start_transom_icon_32512)};
}

std::expected<RgbaImage, std::string> read_icon_image(std::span<const std::uint8_t> icon_file, IconSize size) {
  // Sides must lie in 1..1024, matching the limit on stored images.
  if (size.width <= 0 || size.height <= 0 || static_cast<std::uint32_t>(size.width) > kMaxImageSide ||
      static_cast<std::uint32_t>(size.height) > kMaxImageSide) {
    return Error("the icon size " + std::to_string(size.width) + " x " + std::to_string(size.height) + " is not valid");
  }
  auto entries = read_directory(icon_file);
  if (!entries) return Error(entries.error());
  const DirectoryEntry& entry = choose_entry(*entries, size);
  if (entry.png) return Error("PNG-compressed icon images are not supported");
  auto stored = read_bitmap(entry.data);
  if (!stored) return Error(stored.error());

  const auto w = static_cast<std::uint32_t>(size.width), h = static_cast<std::uint32_t>(size.height);
  RgbaImage image{stretch(stored->bgra, stored->width, stored->height, w, h, 4), w, h};
  // True when every alpha byte is zero: always for 4, 8 and 24-bit images, and for 32-bit ones
  // that leave alpha unused.
  const bool no_alpha = [&] {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
      if (image.rgba[i] != 0) return false;
    return true;
  }();
  if (no_alpha) {
    if (stored->mask.empty()) return Error("the mask bitmap has fewer lines than the icon's height");
    const auto mask = stretch(stored->mask, stored->width, stored->height, w, h, 1);
    // A clear mask bit means opaque and a set one means transparent.
    for (std::size_t p = 0; p < mask.size(); ++p) image.rgba[4 * p + 3] = mask[p] == 0 ? 255 : 0;
  }
  // Swaps the first and third byte of each pixel, turning BGRA into RGBA.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

std::optional<RgbaImage> load_default_window_icon() {
  IconSize size = system_icon_metrics();
  if (size.width <= 0) size.width = kFallbackIconSize;
  if (size.height <= 0) size.height = kFallbackIconSize;
  auto resource = application_icon_resource();
  auto image = resource.empty() ? std::expected<RgbaImage, std::string>(Error("the executable has no icon resource 32512"))
                                : read_icon_image(resource, size);
  if (!image) {
    diagnostics::warn("transom::image",
                      "failed to load the default window icon from the application icon resource: " + image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

}  // namespace transom
