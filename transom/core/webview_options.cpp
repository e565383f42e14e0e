/*
 * Builds the browser's flag string from the shell's options, and reads the autoplay and proxy
 * flags back out of such a string.
 */
#include "transom/webview_options.hpp"

#include <sstream>

namespace transom {

std::string build_browser_args(const std::optional<std::string>& additional_args, bool autoplay,
                               const std::optional<Url>& proxy) {
  // Given additional arguments replace the whole string, so the autoplay and proxy options are
  // then ignored.
  if (additional_args) return *additional_args;
  std::string args(kDefaultFeatureArgs);
  if (autoplay) args += " --autoplay-policy=no-user-gesture-required";
  if (proxy && (proxy->scheme() == "http" || proxy->scheme() == "socks5")) {
    const bool http = proxy->scheme() == "http";
    args += http ? " --proxy-server=http://" : " --proxy-server=socks5://";
    args += proxy->host().value_or("") + ":";
    // A missing port falls back to 80 for http and 1080 for socks5; other proxy schemes add no
    // flag at all.
    args += std::to_string(proxy->port().value_or(http ? 80 : 1080));
  }
  return args;
}

WebViewRuntimeOptions runtime_options_from_args(std::string_view args) {
  WebViewRuntimeOptions options;
  std::istringstream in{std::string(args)};
  std::string word;
  while (in >> word) {
    if (word == "--autoplay-policy=no-user-gesture-required") {
      options.autoplay_without_gesture = true;
    } else if (word.starts_with("--proxy-server=")) {
      options.proxy = word.substr(std::string_view("--proxy-server=").size());
    }
  }
  return options;
}

}  // namespace transom
