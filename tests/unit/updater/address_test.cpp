#include <gtest/gtest.h>

#include "brimvale/update/address.hpp"
#include "transom/url.hpp"

namespace bu = brimvale::update;

namespace {

TEST(Url, ParsesAndSerialises) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"https://updates.example.com/downloads/desktop-latest.json",
       "https://updates.example.com/downloads/desktop-latest.json"},
      {"HTTPS://Updates.Example.COM", "https://updates.example.com/"},
      {"https://h:443/a", "https://h/a"},
      {"http://h:80/", "http://h/"},
      {"https://h:8443/", "https://h:8443/"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/%2e%2E/b", "https://h/b"},
      {"https://h/{{current_version}}/x?v={{current_version}}#{{arch}}",
       "https://h/%7B%7Bcurrent_version%7D%7D/x?v={{current_version}}#{{arch}}"},
      {"https://h/a b\"<>`", "https://h/a%20b%22%3C%3E%60"},
      {"https://h/?q=a b'", "https://h/?q=a%20b%27"},
      {"https://h/é", "https://h/%C3%A9"},
      {"  https://h/\t\na ", "https://h/a"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"https:h/a", "https://h/a"},
      {"https://user:pa:ss@h/", "https://user:pa%3Ass@h/"},
      {"https://us@er@h/", "https://us%40er@h/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0x7f.0.0.1/", "https://127.0.0.1/"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://h./", "https://h./"},
      {"file:///C:/x/y", "file:///C:/x/y"},
      {"file://localhost/etc", "file:///etc"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://Host/Path", "foo://Host/Path"},
      {"foo:/a/b", "foo:/a/b"},
  };
  for (const auto& c : cases) {
    auto u = transom::parse_url(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error();
    EXPECT_EQ(u->str(), c.out) << c.in;
  }
}

TEST(Url, Refusals) {
  struct Case {
    const char *in, *error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/downloads/feed.json", "relative URL without a base"},
      {"updates.example.com/feed", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:8a/", "invalid port number"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://h%2F/", "invalid domain character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://bücher.example/", "international domain names are not supported"},
      {"https://h/\xff", "invalid UTF-8 in URL"},
  };
  for (const auto& c : cases) {
    auto u = transom::parse_url(c.in);
    ASSERT_FALSE(u.has_value()) << c.in << " -> " << u->str();
    EXPECT_EQ(u.error(), c.error) << c.in;
  }
}

TEST(Url, Parts) {
  auto u = transom::parse_url("https://al%20ice:s%3Acret@Example.com:8443/a/b?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "al%20ice");
  EXPECT_EQ(u->password(), "s%3Acret");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "top");
  u->clear_credentials();
  EXPECT_EQ(u->str(), "https://example.com:8443/a/b?x=1#top");
}

TEST(VersionText, PercentEncoding) {
  EXPECT_EQ(bu::encode_version_text("1.0.2"), "1.0.2");
  EXPECT_EQ(bu::encode_version_text("1.0.2+build.5"), "1.0.2%2Bbuild.5");
  EXPECT_EQ(bu::encode_version_text("2.0.0-beta.1"), "2.0.0-beta.1");
  EXPECT_EQ(bu::encode_version_text(std::string("a\x01\x1f b\x7f\x80\xff", 8)), "a%01%1F b%7F%80%FF");
}

bu::RequestSettings settings(std::string version = "1.0.2") {
  bu::RequestSettings r;
  r.target = "windows";
  r.arch = "x86_64";
  r.version_text = std::move(version);
  r.bundle_type = "nsis";
  return r;
}

TEST(EndpointAddress, Placeholders) {
  struct Case {
    const char* endpoint;
    std::string version;
    const char* built;
  } cases[] = {
      {"https://h/downloads/desktop-latest.json", "1.0.2", "https://h/downloads/desktop-latest.json"},
      {"https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "1.0.2",
       "https://h/windows/x86_64/1.0.2?b=nsis"},
      {"https://h/v/{{current_version}}?v={{current_version}}", "1.0.2+build.5",
       "https://h/v/1.0.2%2Bbuild.5?v=1.0.2%2Bbuild.5"},
      {"https://h/{{current_version}}{{current_version}}#{{target}}", "2.0.0-beta.1",
       "https://h/2.0.0-beta.12.0.0-beta.1#windows"},
      {"https://h/{{unknown}}/{{ARCH}}", "1.0.2", "https://h/%7B%7Bunknown%7D%7D/%7B%7BARCH%7D%7D"},
      {"https://h/?x=%7B%7Barch%7D%7D", "1.0.2", "https://h/?x=x86_64"},  // the path form, met in a query
  };
  for (const auto& c : cases) {
    auto endpoint = transom::parse_url(c.endpoint);
    ASSERT_TRUE(endpoint) << c.endpoint;
    auto built = bu::endpoint_address(*endpoint, settings(c.version));
    ASSERT_TRUE(built.has_value()) << c.endpoint;
    EXPECT_EQ(built->str(), c.built) << c.endpoint;
  }
}

TEST(EndpointAddress, ReparseFailureIsBadUrl) {
  EXPECT_FALSE(transom::parse_url("https://h:{{arch}}/").has_value());  // no URL to begin with
  // Braces may stand in a host; what replaces them must be a host too.
  auto endpoint = transom::parse_url("https://{{target}}.{{bundle_type}}.example/feed");
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_EQ(endpoint->str(), "https://{{target}}.{{bundle_type}}.example/feed");
  auto built = bu::endpoint_address(*endpoint, settings());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->str(), "https://windows.nsis.example/feed");
  auto r = settings();
  r.bundle_type = "a b";
  built = bu::endpoint_address(*endpoint, r);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), bu::UpdateErrorKind::BadUrl);
  EXPECT_EQ(bu::update_error_message(built.error()), "invalid domain character");
}

TEST(EndpointAddress, ReplacementOrderAndNoOverlap) {
  EXPECT_EQ(bu::replace_all("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(bu::replace_all("{{{{arch}}}}", "{{arch}}", "x"), "{{x}}");
  // A replacement's result is scanned by the later ones: a target name holding a placeholder.
  auto endpoint = transom::parse_url("https://h/?t={{target}}");
  auto r = settings();
  r.target = "{{arch}}";
  auto built = bu::endpoint_address(*endpoint, r);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->str(), "https://h/?t=x86_64");
}

TEST(Credentials, BecomeBasicAuthorization) {
  struct Case {
    const char* address;
    const char* url;
    std::optional<std::string> authorization;
  } cases[] = {
      {"https://alice:secret@h/feed", "https://h/feed", "Basic YWxpY2U6c2VjcmV0"},
      {"https://alice@h/feed", "https://h/feed", "Basic YWxpY2U6"},  // no password: ends with the colon
      {"https://:secret@h/feed", "https://h/feed", "Basic OnNlY3JldA=="},
      {"https://al%20ice:p%40ss@h/", "https://h/", "Basic YWwgaWNlOnBAc3M="},
      {"https://h/feed", "https://h/feed", std::nullopt},
      {"https://@h/feed", "https://h/feed", std::nullopt},
      {"https://%ff:pw@h/", "https://%ff:pw@h/", std::nullopt},        // user name not UTF-8: unchanged
      {"https://bob:%ff@h/", "https://h/", "Basic Ym9iOg=="},           // password not UTF-8: absent
      {"https://:%ff@h/", "https://:%ff@h/", std::nullopt},            // ... and then no credentials at all
      {"https://:%c3%28@h/", "https://:%c3%28@h/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = transom::parse_url(c.address);
    ASSERT_TRUE(u) << c.address;
    auto t = bu::request_target(*u);
    EXPECT_EQ(t.url.str(), c.url) << c.address;
    EXPECT_EQ(t.url.username(), t.authorization ? "" : t.url.username());
    if (c.authorization) {
      ASSERT_TRUE(t.authorization) << c.address;
      EXPECT_EQ(t.authorization->name, "Authorization");
      EXPECT_EQ(t.authorization->value, *c.authorization) << c.address;
      EXPECT_TRUE(t.authorization->sensitive);
      EXPECT_TRUE(t.url.password().empty());
    } else {
      EXPECT_FALSE(t.authorization) << c.address;
    }
  }
}

TEST(Credentials, NeverInAnErrorAddress) {
  bu::HttpClientError e(bu::HttpErrorKind::Request, "https://alice:secret@h/feed");
  EXPECT_EQ(e.message(), "error sending request for url (https://h/feed)");
}

}  // namespace
