// Absolute URLs of the shell: start addresses and the local protocol.
#include <gtest/gtest.h>

#include "transom/url.hpp"

namespace {

TEST(Url, AcceptedForms) {
  struct Case {
    const char* text;
    const char* serialized;
    const char* origin;
  } cases[] = {
      {"https://Brimvale.Example/", "https://brimvale.example/", "https://brimvale.example"},
      {"https://brimvale.example", "https://brimvale.example/", "https://brimvale.example"},
      {"https://127.0.0.1:47400/a?b#c", "https://127.0.0.1:47400/a?b#c", "https://127.0.0.1:47400"},
      {"https://h:443/", "https://h/", "https://h"},
      {"transom://localhost/index.html", "transom://localhost/index.html", "transom://localhost"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080"},
  };
  for (const auto& c : cases) {
    auto url = transom::parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->str(), c.serialized);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(Url, RefusedForms) {
  for (const char* text : {"index.html", "/index.html", "", "https://", "https:///path", "https://h:99999/",
                           "https://h:8a/", "https://exa mple/", "1https://h/", "https://h\n/"}) {
    EXPECT_FALSE(transom::parse_url(text)) << text;
  }
}

TEST(Url, UserInfoIsKeptApartFromTheHost) {
  auto url = transom::parse_url("https://user:secret@host.test/p");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "host.test");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->origin(), "https://host.test");
}

}  // namespace
