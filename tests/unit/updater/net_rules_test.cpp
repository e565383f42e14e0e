// The HTTP client's pure rules: the system proxies from the environment, the bypass list, the
// proxy address handed to the transport, and the download's header list and announced length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "brimvale/update/download.hpp"
#include "brimvale/update/http_client.hpp"

namespace bu = brimvale::update;

namespace {

// Stands in for the process environment. An absent name gives a default-built view whose data
// pointer is null, while a variable that is set but empty gives a non-null empty view, so the
// REQUEST_METHOD "" row can differ from an absent one.
std::map<std::string, std::string> fake_env;
std::string_view fake_getenv(const char* name) {
  auto it = fake_env.find(name);
  return it == fake_env.end() ? std::string_view() : std::string_view(it->second);
}

// Shows an optional URL as its text, or "none" when unset, so each expected column compares as a
// plain string.
std::string text(const std::optional<transom::Url>& u) { return u ? u->str() : "none"; }

// A folder is taken only when it holds an entry named with eight lowercase hex digits, a dot and
// decimal digits, and that entry resolves. Uppercase digits, a non-hex letter, seven digits, a
// suffix after the number, or a link whose target is missing are all refused.
TEST(TrustStore, AFolderIsTakenOnlyWithHashedCertificatesInIt) {
  // An empty folder, or one of other names, trusts nothing: the bundle file is read instead.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "name" a file, "name>target" a link
    bool taken;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"other names", {"README", "ca-certificates.crt", "1a2b3c4d", "1a2b3c4g.0", "1A2B3C4D.0", "1a2b3c4d.", "1a2b3c4.0",
                       "1a2b3c4d.r0", "1a2b3c4d.0.pem"}, false},
      {"a dangling hashed link", {"1a2b3c4d.0>missing.pem"}, false},
      {"a hashed name", {"README", "1a2b3c4d.0"}, true},
      {"a hashed link", {"ca.pem", "9f8e7d6c.12>ca.pem"}, true},
  };
  // The process id in the folder name keeps test processes that run at the same time from sharing
  // a folder.
  const auto root = std::filesystem::temp_directory_path() / ("trust-store-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is cleared and rebuilt for each case, so entries left by an earlier case cannot
    // make a later case pass.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const std::string& f : c.files) {
      if (auto arrow = f.find('>'); arrow != std::string::npos) {
        // The link target is relative, so it resolves inside the folder; missing.pem is never
        // created, which leaves that link dangling.
        std::filesystem::create_symlink(f.substr(arrow + 1), root / f.substr(0, arrow));
      } else {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the check runs.
        std::ofstream(root / f) << "-----BEGIN CERTIFICATE-----\n";
      }
    }
    EXPECT_EQ(bu::holds_hashed_certificates(root), c.taken);
  }
  std::filesystem::remove_all(root);
  EXPECT_FALSE(bu::holds_hashed_certificates(root));  // no folder at all
}

TEST(SystemProxies, EnvironmentTable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http, https;
    std::vector<std::string> bypass;
  };
  const Case cases[] = {
      {{}, "none", "none", {}},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:2"}}, "http://up:1/", "none", {}},
      {{{"http_proxy", "http://low:2"}}, "http://low:2/", "none", {}},
      {{{"HTTPS_PROXY", "proxy.example:3128"}}, "none", "http://proxy.example:3128/", {}},
      {{{"ALL_PROXY", "socks5://s:9"}, {"HTTPS_PROXY", "http://h:1"}}, "socks5://s:9", "http://h:1/", {}},
      {{{"all_proxy", "socks5h://s"}}, "socks5h://s", "socks5h://s", {}},
      {{{"HTTPS_PROXY", "ftp://nope:21"}}, "none", "none", {}},
      {{{"NO_PROXY", " a.example , .b.example,,*"}, {"no_proxy", "ignored"}}, "none", "none", {"a.example", ".b.example", "*"}},
      {{{"HTTPS_PROXY", "http://h:1"}, {"REQUEST_METHOD", "GET"}}, "none", "none", {}},
      {{{"HTTPS_PROXY", "http://h:1"}, {"REQUEST_METHOD", ""}}, "none", "none", {}},
      {{{"ALL_PROXY", "socks4://s:9"}}, "none", "none", {}},
  };
  for (const auto& c : cases) {
    // fake_env is a global that is reassigned for each case, because fake_getenv is a plain
    // function and cannot capture the case.
    fake_env = c.env;
    auto p = bu::system_proxies(fake_getenv);
    EXPECT_EQ(text(p.http), c.http);
    EXPECT_EQ(text(p.https), c.https);
    EXPECT_EQ(p.bypass, c.bypass);
  }
}

// Matching ignores case. An entry matches its own host or any subdomain at a dot boundary, so
// badexample.com misses example.com. A leading dot is ignored, so .internal also matches internal
// itself. Address entries match only exactly, and "*" matches every host.
TEST(SystemProxies, BypassMatching) {
  const std::vector<std::string> list = {"example.com", ".internal", "127.0.0.1", "[::1]"};
  const std::pair<const char*, bool> cases[] = {
      {"example.com", true},   {"EXAMPLE.com", true}, {"feed.example.com", true}, {"badexample.com", false},
      {"a.internal", true},    {"internal", true},    {"127.0.0.1", true},        {"127.0.0.2", false},
      {"[::1]", true},         {"other.org", false},
  };
  for (const auto& [host, bypassed] : cases) EXPECT_EQ(bu::proxy_bypassed(list, host), bypassed) << host;
  EXPECT_TRUE(bu::proxy_bypassed({"*"}, "anything.example"));
}

// When no port is given, the default port is added: 1080 for socks5 and socks5h, 80 for http and
// 443 for https. Percent-encoded user info is kept as written. socks4 and schemes that are not
// proxies are refused with the error "builder error".
TEST(FixedProxy, TransportAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"socks5h://proxy.example", "socks5h://proxy.example:1080"},
      {"socks4a://p:9050", "socks4a://p:9050"},
      {"http://p", "http://p:80"},
      {"https://p", "https://p:443"},
      {"http://us%40er:pw@p:3128", "http://us%40er:pw@p:3128"},
      {"socks4://p:9050", "refused"},
      {"ftp://p", "refused"},
      {"file:///tmp/x", "refused"},
  };
  for (const auto& [in, want] : cases) {
    auto u = transom::parse_url(in);
    // ASSERT ends the test if a row's text does not parse, since *u would otherwise have no value.
    ASSERT_TRUE(u) << in;
    auto got = bu::proxy_transport_url(*u);
    EXPECT_EQ(got ? *got : std::string("refused"), want) << in;
    if (!got) {
      EXPECT_EQ(got.error().message(), "builder error");
    }
  }
}

// An empty list gets the default Accept header, while a caller's list that already has an accept
// header in lowercase comes back unchanged. The length must be decimal digits with an optional
// leading plus and must fit in 64 bits: 2^64 - 1 is read, and one more is refused. An empty text,
// a sign alone, a minus, any blank and hex are refused.
TEST(Download, HeaderListAndAnnouncedLength) {
  EXPECT_EQ(bu::download_headers({}), (bu::HeaderList{{"Accept", "application/octet-stream"}}));
  bu::HeaderList own{{"accept", "application/x-msdownload"}};
  EXPECT_EQ(bu::download_headers(own), own);

  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},          {"+12", 12},         {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-1", std::nullopt}, {"1 2", std::nullopt}, {" 5", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(bu::parse_content_length(in), want) << in;
}

// Settings with the second flag set and the first clear cannot be built and give "builder error";
// with both flags set, the build succeeds.
TEST(HttpClient, HostNameFlagAloneCannotBeBuilt) {
  auto s = bu::make_client_settings(false, true, std::nullopt, false, std::nullopt, nullptr);
  auto client = bu::HttpClient::build(s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "builder error");
  EXPECT_TRUE(bu::HttpClient::build(bu::make_client_settings(true, true, std::nullopt, false, std::nullopt, nullptr)));
}

}  // namespace
