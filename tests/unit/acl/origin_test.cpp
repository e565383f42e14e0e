#include <gtest/gtest.h>

#include "transom/acl.hpp"

namespace {

TEST(ClassifyOrigin, LocalExactlyOnTheShellsAssetAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"transom://localhost/", true},
      {"transom://localhost", true},
      {"transom://localhost/index.html", true},
      {"transom://localhost?x=1", true},
      {"transom://localhost#top", true},
      {"transom://localhost:80/", false},
      {"transom://localhost:/", false},
      {"transom://user@localhost/", false},
      {"transom://localhost@evil.example/", false},
      {"transom://localhost.evil.example/", false},
      {"transom://localhostx/", false},
      {"transom://127.0.0.1/", false},
      {"TRANSOM://localhost/", false},
      {"transom://LOCALHOST/", false},
      {"transom:/localhost/", false},
      {"transom:localhost", false},
      {"https://transom.localhost/", false},
      {"http://transom.localhost/", false},
      {"https://localhost/", false},
      {"https://app.brimvale.example/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) {
    const transom::CallOrigin origin = transom::classify_origin(url);
    EXPECT_EQ(origin.is_local(), local) << url;
    EXPECT_EQ(origin.url(), local ? "" : url) << url;
  }
}

}  // namespace
