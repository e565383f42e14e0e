#pragma once
// The address of the shell's local asset protocol: the one spelling that the web view's scheme
// handler, the start addresses of windows and the origin check of page calls all derive from.
#include <string_view>

namespace transom {

// Pages served from the embedded assets live under this origin ("transom://localhost/...").
inline constexpr std::string_view LOCAL_ORIGIN = "transom://localhost";
// Its scheme ("transom") and host ("localhost").
inline constexpr std::string_view LOCAL_SCHEME = LOCAL_ORIGIN.substr(0, LOCAL_ORIGIN.find("://"));
inline constexpr std::string_view LOCAL_HOST = LOCAL_ORIGIN.substr(LOCAL_ORIGIN.find("://") + 3);

}  // namespace transom
