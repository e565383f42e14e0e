#pragma once
// The packaging marker: a text in the program's data that a packaging step overwrites to say how
// the program was packaged (its bundle type). The shell's app plug-in and the update client read it.
#include <string>
#include <string_view>

namespace transom {

// The marker is 27 characters: this prefix and a three-letter code ("DEB", "RPM", "APP", "MSI",
// "NSS"). It lives in the program's data and is read at every check; a packaging step may
// rewrite the code in the finished file (search for the prefix).
inline constexpr std::string_view packaging_marker_prefix = "__BRIMVALE_BUNDLE_TYPE__";
static_assert(packaging_marker_prefix.size() == 24);

// "deb", "rpm", "appimage", "msi" or "nsis" for the prefix and one of the codes; "unknown" otherwise.
std::string_view bundle_type_from_marker(std::string_view marker);
// The marker as stored in this program (read from its data, never folded into a constant).
std::string packaging_marker();
// bundle_type_from_marker(packaging_marker()).
std::string_view current_bundle_type();

}  // namespace transom
