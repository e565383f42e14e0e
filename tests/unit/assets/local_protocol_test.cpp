// The local asset protocol: request path -> candidate keys -> the asset served, and media types.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "assets_emit.hpp"
#include "splash_table.hpp"
#include "transom/assets.hpp"

namespace {

using Keys = std::vector<std::string>;

// A request path and the whole ordered list of keys it must produce.
struct PathCase {
  std::string_view request_path;
  Keys candidates;
};

class CandidateKeys : public testing::TestWithParam<PathCase> {};

// The vectors are compared whole, so an extra, missing or reordered candidate fails, not just a
// wrong first one.
TEST_P(CandidateKeys, AreTriedInThisOrder) {
  EXPECT_EQ(transom::asset_candidate_keys(GetParam().request_path), GetParam().candidates);
}

// When the path comes down to "/index.html", the fallback "/index.html" would repeat the first
// key, so the list stops at three entries.
const Keys kIndexKeys{"/index.html", "/index.html.html", "/index.html/index.html"};
// When what is left is the root, "/" + "index.html" is also the fallback, so it appears once, as
// the third key.
const Keys kRootKeys{"/", "/.html", "/index.html"};

// The normal pattern is the exact key, then the key with ".html" added, then the key with
// "/index.html" added, then the "/index.html" fallback, with repeats left out. For "/a/b/" the one
// trailing "/" is dropped first, which gives "/a/b", "/a/b.html", "/a/b/index.html" and finally
// "/index.html". For "/%00" the decoded NUL byte stays inside the key, so those strings are built
// with explicit lengths.
INSTANTIATE_TEST_SUITE_P(
    Paths, CandidateKeys,
    testing::Values(
        PathCase{"/", kIndexKeys},  // nothing left after the trailing "/": "index.html"
        PathCase{"", kIndexKeys},
        PathCase{"/index.html", kIndexKeys},
        PathCase{"index.html", kIndexKeys},
        PathCase{"/index.html/", kIndexKeys},
        PathCase{"/index", {"/index", "/index.html", "/index/index.html"}},
        PathCase{"/a/b/", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        PathCase{"/nothing", {"/nothing", "/nothing.html", "/nothing/index.html", "/index.html"}},
        // Only one trailing "/" goes before decoding; what is left of "//" is the root.
        PathCase{"//", kRootKeys},
        PathCase{"/..", kRootKeys},
        PathCase{"/%2F", kRootKeys},
        // Empty and "." parts drop out; ".." takes back one part and never climbs past the root.
        PathCase{"/a//b", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        PathCase{"/a/./b", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        PathCase{"/a/../b", {"/b", "/b.html", "/b/index.html", "/index.html"}},
        PathCase{"/../../x", {"/x", "/x.html", "/x/index.html", "/index.html"}},
        PathCase{"/%2E%2E/x", {"/x", "/x.html", "/x/index.html", "/index.html"}},
        // Percent-escapes are decoded once; a decoded "/" separates parts like any other.
        PathCase{"/%69ndex%2Ehtml", kIndexKeys},
        PathCase{"/a%20b", {"/a b", "/a b.html", "/a b/index.html", "/index.html"}},
        PathCase{"/a%2Fb", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        PathCase{"/a%2F", {"/a", "/a.html", "/a/index.html", "/index.html"}},
        PathCase{"/%2541", {"/%41", "/%41.html", "/%41/index.html", "/index.html"}},
        // A "%" without two hex digits after it stays as it is.
        PathCase{"/%zz%4", {"/%zz%4", "/%zz%4.html", "/%zz%4/index.html", "/index.html"}},
        PathCase{"/%", {"/%", "/%.html", "/%/index.html", "/index.html"}},
        PathCase{"/%00", {std::string("/\0", 2), std::string("/\0.html", 7),
                          std::string("/\0/index.html", 13), "/index.html"}},
        // Case is kept: keys compare byte for byte.
        PathCase{"/INDEX.HTML", {"/INDEX.HTML", "/INDEX.HTML.html", "/INDEX.HTML/index.html",
                                 "/index.html"}}));

// Returns an empty string if the lookup finds nothing. A missing page then shows up as a mismatch
// in the comparison, and an empty optional is never dereferenced.
std::string splash_page() {
  const auto page = transom::asset_lookup(brimvale::generated::make_asset_table(), "/index.html");
  return page ? std::string(page->begin(), page->end()) : std::string();
}

class SplashServed : public testing::TestWithParam<std::string_view> {};

// The root, "/index.html", "/index" and every path that names nothing else get the splash page.
TEST_P(SplashServed, ForEveryPathThatNamesNothingElse) {
  // Static, so the generated table is boxed once and shared by every parameter run. box_assets
  // returns an owning pointer, so it is dereferenced for serve_asset.
  static const auto assets = transom::box_assets(brimvale::generated::make_asset_table());
  // serve_asset returns the key it matched along with the asset's bytes. The bytes must equal what
  // asset_lookup gives for that key.
  const auto served = transom::serve_asset(*assets, GetParam());
  ASSERT_TRUE(served.has_value());
  // Even "/../../etc/passwd" lands here. The ".." parts stop at the root, so the path becomes
  // "/etc/passwd". None of its three forms exists, and only the fallback matches.
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), splash_page());
}

INSTANTIATE_TEST_SUITE_P(Paths, SplashServed,
                         testing::Values("/", "", "/index.html", "/index", "/nothing",
                                         "/a/b/", "//", "/../../etc/passwd", "/INDEX.HTML",
                                         "/%zz"));

// A table whose one entry is `key`, so that only that candidate can be served.
struct OneEntryTable {
  // The members are built in the order they are declared: stored, then pairs, then entries, then
  // assets. entries reads stored and assets reads pairs and entries, so reordering the fields
  // would make them read unset members. The hash key is the same one the generated table carries.
  explicit OneEntryTable(std::string_view key)
      : stored(brimvale::contextgen::brotli_compress("content")),
        entries{{{key, stored}}},
        assets(transom::box_assets({{pairs, entries, 0xE207DE9EB6020399ULL}, {}, {}})) {}
  std::vector<std::uint8_t> stored;
  std::array<transom::DisplacementPair, 1> pairs{{{0, 0}}};
  std::array<transom::PerfectHashEntry<transom::StoredBytes>, 1> entries;
  std::unique_ptr<transom::EmbeddedAssets> assets;
};

struct ServeCase {
  std::string_view table_key;
  std::string_view request_path;
  bool served;
};

class ServeFromOneEntry : public testing::TestWithParam<ServeCase> {};

// The table is rebuilt for each case. A served asset must report the table's key and decompress
// back to "content".
TEST_P(ServeFromOneEntry, ServesTheFirstCandidateFound) {
  const auto& c = GetParam();
  const OneEntryTable table(c.table_key);
  const auto served = transom::serve_asset(*table.assets, c.request_path);
  ASSERT_EQ(served.has_value(), c.served);
  if (served) {
    EXPECT_EQ(served->key, c.table_key);
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), "content");
  }
}

// "/about" matches on its second candidate and "/docs/" on its third. "/" fails because only
// "/app.js" is stored and the fallback "/index.html" is absent. "/App.js" fails because keys are
// compared with their case kept.
INSTANTIATE_TEST_SUITE_P(Cases, ServeFromOneEntry,
                         testing::Values(ServeCase{"/about.html", "/about", true},
                                         ServeCase{"/about.html", "/about/", true},
                                         ServeCase{"/docs/index.html", "/docs/", true},
                                         ServeCase{"/docs/index.html", "/docs", true},
                                         ServeCase{"/app.js", "/app.js", true},
                                         ServeCase{"/app.js", "/", false},
                                         ServeCase{"/app.js", "/App.js", false}));

// A default-built table, with no displacement pairs and no entries, serves nothing, not even the
// root or the index.
TEST(ServeAsset, TableWithoutPairsServesNothing) {
  const auto assets = transom::box_assets({});
  EXPECT_FALSE(transom::serve_asset(*assets, "/").has_value());
  EXPECT_FALSE(transom::serve_asset(*assets, "/index.html").has_value());
}

struct MimeCase {
  std::string_view key;
  std::string_view mime;
};

class MimeTypes : public testing::TestWithParam<MimeCase> {};

// Only the last path segment's extension counts, so "/dir.d/file" has none. The extension is
// matched without regard to case, as "/A.HTML" shows. An extension that is missing or unknown
// gives "application/octet-stream".
TEST_P(MimeTypes, FollowTheKeysExtension) {
  EXPECT_EQ(transom::asset_mime_type(GetParam().key), GetParam().mime);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MimeTypes,
    testing::Values(MimeCase{"/index.html", "text/html"}, MimeCase{"/A.HTML", "text/html"},
                    MimeCase{"/app.js", "text/javascript"}, MimeCase{"/s/site.css", "text/css"},
                    MimeCase{"/logo.svg", "image/svg+xml"}, MimeCase{"/data.json", "application/json"},
                    MimeCase{"/noext", "application/octet-stream"},
                    MimeCase{"/dir.d/file", "application/octet-stream"},
                    MimeCase{"/x.unknown", "application/octet-stream"}));

}  // namespace
