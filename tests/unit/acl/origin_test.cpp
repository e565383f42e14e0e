/*
 * Tests classify_origin, which turns a page URL into a CallOrigin. Without a frontend address,
 * only the shell's asset address is local, and only when written exactly with that scheme and host
 * in lower case, with no port, user info or longer host. With a frontend address, pages of the
 * same scheme, host and port are local as well, and the asset address stays local.
 */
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
    // A local origin keeps no URL and returns an empty one. Any other origin keeps the text
    // exactly as given.
    EXPECT_EQ(origin.url(), local ? "" : url) << url;
  }
}

// With a frontend given as an address, pages of that address's scheme, host and port are local
// too; the local asset address stays local.
TEST(ClassifyOrigin, PagesOfAFrontendAddressAreLocal) {
  const struct {
    const char* base;
    const char* url;
    bool local;
  } cases[] = {
      {"http://localhost:5173/", "http://localhost:5173/", true},
      {"http://localhost:5173/", "http://localhost:5173/deep/page.html?q=1#f", true},
      {"http://localhost:5173/app/", "http://localhost:5173/other", true},  // the path plays no part
      {"http://localhost:5173/", "http://LOCALHOST:5173/", true},           // as the URL parser writes it
      {"http://localhost:5173/", "transom://localhost/index.html", true},
      {"http://localhost:5173/", "http://localhost:5174/", false},
      {"http://localhost:5173/", "http://localhost/", false},
      {"http://localhost:5173/", "https://localhost:5173/", false},
      {"http://localhost:5173/", "http://127.0.0.1:5173/", false},
      {"http://localhost:5173/", "http://localhost.evil.example:5173/", false},
      {"http://localhost:5173/", "not a url", false},
      {"https://dev.example/", "https://dev.example:443/x", true},  // the scheme's own port
      {"https://dev.example/", "https://dev.example:8443/", false},
      {"https://dev.example:8443/", "https://dev.example/", false},
  };
  for (const auto& c : cases) {
    // The port is compared as a resolved value, so https with an explicit 443 matches a base
    // without a port. An explicit 8443 never matches a default port in either direction.
    const transom::CallOrigin origin = transom::classify_origin(c.url, c.base);
    EXPECT_EQ(origin.is_local(), c.local) << c.base << " " << c.url;
  }
}

}  // namespace
