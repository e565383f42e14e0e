// The generator's emitter: the placeholders it fills, the origins it refuses, and the table it
// writes (compiled into this test from src/index.html by the emit driver).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "assets_emit.hpp"
#include "splash_table.hpp"

namespace {

// Reads in binary mode, so the template's bytes, line endings included, reach the filler exactly
// as the emit driver read them when it wrote the table.
std::string read_template() {
  std::ifstream in(ASSETS_TEST_TEMPLATE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The table was built when the test was built, while the expected page is filled now from the same
// template and ASSETS_TEST_ORIGIN. A change to either one without regenerating the table makes
// this test fail.
TEST(EmittedTable, DecodesBackToTheFilledPage) {
  const auto page = transom::asset_lookup(brimvale::generated::make_asset_table(), "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->begin(), page->end()),
            brimvale::contextgen::fill_splash_page(read_template(), ASSETS_TEST_ORIGIN));
}

// The emitted table holds only the splash page. It has one displacement pair of zeros and one
// entry, and both hash sections are empty. Both maps carry the same hash key, the one the SipHash
// test passes to perfect_hash_of for "/index.html".
TEST(EmittedTable, HasOnePairOneEntryAndNoHashes) {
  const transom::AssetTable table = brimvale::generated::make_asset_table();
  ASSERT_EQ(table.asset_map.displacements.size(), 1u);
  EXPECT_EQ(table.asset_map.displacements[0].d1, 0u);
  EXPECT_EQ(table.asset_map.displacements[0].d2, 0u);
  ASSERT_EQ(table.asset_map.entries.size(), 1u);
  EXPECT_EQ(table.asset_map.entries[0].key, "/index.html");
  EXPECT_EQ(table.asset_map.key, 0xE207DE9EB6020399ULL);
  EXPECT_TRUE(table.global_hashes.empty());
  EXPECT_TRUE(table.page_hashes.displacements.empty());
  EXPECT_TRUE(table.page_hashes.entries.empty());
  EXPECT_EQ(table.page_hashes.key, 0xE207DE9EB6020399ULL);
}

// No "{{" may be left, so every placeholder was filled. The script target takes the origin with a
// "/" added. The noscript link takes the bare origin, with the host as its text. The timer and the
// title are fixed template text and must come through filling unchanged.
TEST(SplashPage, CarriesTheServiceAddressInItsThreePlaces) {
  const std::string page =
      brimvale::contextgen::fill_splash_page(read_template(), "https://brimvale.example.com");
  EXPECT_FALSE(contains(page, "{{"));
  EXPECT_TRUE(contains(page, "location.replace(\"https://brimvale.example.com/\");"));
  EXPECT_TRUE(contains(page, "}, 150);"));
  EXPECT_TRUE(contains(
      page, "Open <a href=\"https://brimvale.example.com\">brimvale.example.com</a></noscript>"));
  EXPECT_TRUE(contains(page, "<div id=\"msg\">Connecting to Brimvale...</div>"));
  EXPECT_TRUE(contains(page, "<title>Brimvale</title>"));
}

// An origin that is allowed, paired with the host name that filling must show as link text.
struct OriginCase {
  std::string_view origin;
  std::string_view host;
};

class GoodOrigins : public testing::TestWithParam<OriginCase> {};

TEST_P(GoodOrigins, LinkTextIsTheHostName) {
  const std::string page = brimvale::contextgen::fill_splash_page(
      "{{SERVICE_URL}}|{{SERVICE_URL_NO_SLASH}}|{{SERVICE_HOST}}", GetParam().origin);
  EXPECT_EQ(page, std::string(GetParam().origin) + "/|" + std::string(GetParam().origin) + "|" +
                      std::string(GetParam().host));
}

INSTANTIATE_TEST_SUITE_P(Origins, GoodOrigins,
                         testing::Values(OriginCase{"https://brimvale.example.com",
                                                    "brimvale.example.com"},
                                         OriginCase{"https://127.0.0.1:8443", "127.0.0.1"},
                                         OriginCase{"https://[::1]:8443", "[::1]"}));

class BadOrigins : public testing::TestWithParam<std::string_view> {};

// Anything but "https://" + host (+ port) is refused, so nothing in the page ever needs escaping.
TEST_P(BadOrigins, AreRefused) {
  // Refusal must reach the emitter itself as std::invalid_argument, which the emit driver catches
  // and reports before it writes any output.
  EXPECT_THROW(brimvale::contextgen::emit_asset_table_source(read_template(), GetParam()),
               std::invalid_argument);
}

// The cases cover an empty text and a wrong scheme. They cover a missing host and any path, user
// info, query or fragment. They cover an empty, non-numeric or too-large port, and quote,
// angle-bracket or parenthesis characters. They also cover unbalanced or empty IPv6 brackets, a
// space, and a port with no host.
INSTANTIATE_TEST_SUITE_P(
    Origins, BadOrigins,
    testing::Values("", "http://brimvale.example.com", "https://", "https://x.example/",
                    "https://x.example/app", "https://user@x.example", "https://x.example?q",
                    "https://x.example#f", "https://x.example:", "https://x.example:https",
                    "https://x.example:123456", "https://x\".example", "https://x<b>.example",
                    "https://x.example\");alert(1);//", "https://[::1", "https://x]y",
                    "https://[]:1", "https://x example", "https://:8443"));

}  // namespace
