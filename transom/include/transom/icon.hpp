#pragma once
// The default window icon: the executable's own icon resource, read at the system's icon size.
//
// The icon resource. The context generator embeds the icon file of the bundle settings
// (desktop/icons/icon.ico) into the executable as icon resource 32512, in the ELF section
// "transom_icon_32512" (see tools/contextgen); the linker marks its bounds, and an executable
// built without it simply has no such resource.
//
// The system's icon size. The window system takes 32 x 32 pixels for a window icon at scale 1;
// GTK on X11 scales windows by the integer GDK_SCALE, so the metric is 32 x GDK_SCALE. A metric of
// 0 or less (GDK_SCALE=0, or negative) becomes 32.
//
// Reading one image of the icon file: the entry of exactly that size with the most bits a pixel;
// else the smallest larger entry, else the largest, stretched to the size (nearest pixel). PNG
// entries are taken only when the file has no bitmap entry, and cannot be read here. The colour
// bitmap comes out as blue, green, red, alpha rows from top to bottom; when every alpha byte is 0
// (24-bit and palette images, or 32-bit ones written without alpha), the AND mask gives the alpha:
// 255 where the mask is 0, 0 elsewhere; last, blue and red change places.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "transom/image.hpp"

namespace transom {

inline constexpr int APPLICATION_ICON_RESOURCE = 32512;

struct IconSize {
  int width = 0;
  int height = 0;
};

// The system's icon metrics (before the fallback to 32).
IconSize system_icon_metrics();

// The bytes of icon resource 32512 of the running executable; empty when it carries none.
std::span<const std::uint8_t> application_icon_resource();

// The image of `icon_file` for `size` (after the fallback: both at least 1), as RGBA.
std::expected<RgbaImage, std::string> read_icon_image(std::span<const std::uint8_t> icon_file, IconSize size);

// The whole load: metrics, resource, image. On failure nothing, and the warning "failed to load the
// default window icon from the application icon resource: <error>" goes to the diagnostic log
// under the target "transom::image". Never fails otherwise.
std::optional<RgbaImage> load_default_window_icon();

}  // namespace transom
