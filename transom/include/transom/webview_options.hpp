#pragma once
// The web view runtime's argument text and what of it the WebKit backend can honour.
#include <optional>
#include <string>
#include <string_view>

#include "transom/config.hpp"

namespace transom {

inline constexpr std::string_view kDefaultFeatureArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The argument text for a window: its own additional arguments unchanged when it names any;
// otherwise the feature switches, the autoplay switch when autoplay is on, and the proxy switch
// when a proxy ("http" or "socks5" URL) is configured.
std::string build_browser_args(const std::optional<std::string>& additional_args, bool autoplay,
                               const std::optional<Url>& proxy);

// The switches of an argument text that have a meaning for the WebKit web view.
struct WebViewRuntimeOptions {
  bool autoplay_without_gesture = false;
  std::optional<std::string> proxy;  // "http://host:port" or "socks5://host:port"
  bool operator==(const WebViewRuntimeOptions&) const = default;
};
WebViewRuntimeOptions runtime_options_from_args(std::string_view args);

}  // namespace transom
