#include "transom/packaging_marker.hpp"

#include <cstddef>
#include <utility>

namespace transom {

// The packaging marker. Writable data, read through volatile accesses, so that neither the
// compiler nor the linker can fold it into a constant and a packaging step can change the code.
extern "C" {
__attribute__((used)) volatile char transom_packaging_marker[32] = "__BRIMVALE_BUNDLE_TYPE__NSS";
}

std::string packaging_marker() {
  std::string text;
  for (std::size_t i = 0; i < sizeof(transom_packaging_marker); ++i) {
    char c = transom_packaging_marker[i];
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::string_view bundle_type_from_marker(std::string_view marker) {
  if (marker.size() != 27) return "unknown";
  static constexpr std::pair<std::string_view, std::string_view> forms[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
  if (marker.substr(0, 24) != packaging_marker_prefix) return "unknown";
  for (const auto& [code, type] : forms)
    if (marker.substr(24) == code) return type;
  return "unknown";
}

std::string_view current_bundle_type() { return bundle_type_from_marker(packaging_marker()); }

}  // namespace transom
