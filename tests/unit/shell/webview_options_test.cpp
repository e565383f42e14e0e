// The web view runtime's argument text and what the WebKit backend reads of it.
#include <gtest/gtest.h>

#include "transom/webview_options.hpp"

namespace {

const std::string kFeatures = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

TEST(BrowserArgs, TheFourCases) {
  struct Case {
    const char* what;
    std::optional<std::string> additional;
    bool autoplay;
    std::optional<std::string> proxy;
    std::string expected;
  } cases[] = {
      {"defaults", std::nullopt, true, std::nullopt, kFeatures + " --autoplay-policy=no-user-gesture-required"},
      {"own arguments, unchanged", std::string("--lang=de --foo"), true, std::string("http://proxy.test:3128"),
       "--lang=de --foo"},
      {"http proxy", std::nullopt, true, std::string("http://proxy.test:3128"),
       kFeatures + " --autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.test:3128"},
      {"socks5 proxy, autoplay off", std::nullopt, false, std::string("socks5://127.0.0.1:1080"),
       kFeatures + " --proxy-server=socks5://127.0.0.1:1080"},
  };
  for (const auto& c : cases) {
    std::optional<transom::Url> proxy;
    if (c.proxy) proxy = *transom::parse_url(*c.proxy);
    EXPECT_EQ(transom::build_browser_args(c.additional, c.autoplay, proxy), c.expected) << c.what;
  }
}

TEST(BrowserArgs, WebKitReadsAutoplayAndProxyOnly) {
  using O = transom::WebViewRuntimeOptions;
  EXPECT_EQ(transom::runtime_options_from_args(kFeatures + " --autoplay-policy=no-user-gesture-required"), (O{true, std::nullopt}));
  EXPECT_EQ(transom::runtime_options_from_args(kFeatures + " --proxy-server=socks5://h:1"), (O{false, std::string("socks5://h:1")}));
  EXPECT_EQ(transom::runtime_options_from_args(""), O{});
  EXPECT_EQ(transom::runtime_options_from_args("--autoplay-policy=user-gesture-required"), O{});
}

}  // namespace
