// The perfect-hash look-up and the four operations of the asset table.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "splash_table.hpp"
#include "transom/application.hpp"
#include "transom/assets.hpp"

namespace {

using transom::AssetTable;
using transom::CspHash;
using transom::CspHashKind;
using transom::DisplacementPair;
using transom::PerfectHashEntry;
using transom::PerfectHashMap;
using transom::StoredBytes;

// The hash key for every map built in these tests. The hash values and slot numbers worked out
// below hold only for this key.
constexpr std::uint64_t kHashKey = 0xE207DE9EB6020399ULL;

// Copies decoded bytes into a string for text comparisons.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ---- perfect_hash_find -------------------------------------------------------------------------

struct KeyCase {
  std::string_view key;
  bool found;
};

class OnePairOneEntry : public testing::TestWithParam<KeyCase> {};

// One pair (0, 0) and one entry: every key lands on that entry, the byte comparison decides.
TEST_P(OnePairOneEntry, OnlyTheExactKeyIsFound) {
  static constexpr std::array<DisplacementPair, 1> pairs{{{0, 0}}};
  static constexpr std::array<PerfectHashEntry<int>, 1> entries{{{"/index.html", 7}}};
  const PerfectHashMap<int> map{pairs, entries, kHashKey};
  // With one pair and one entry, every key hashes to that entry, so the outcome rests entirely on
  // comparing the key bytes. The case with a trailing NUL shows that the comparison uses the full
  // length rather than stopping at the terminator.
  const int* value = transom::perfect_hash_find(map, GetParam().key);
  if (GetParam().found) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
  } else {
    EXPECT_EQ(value, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OnePairOneEntry,
    testing::Values(KeyCase{"/index.html", true}, KeyCase{"/INDEX.HTML", false},
                    KeyCase{"/Index.html", false}, KeyCase{"index.html", false},
                    KeyCase{"/index.html/", false}, KeyCase{"/index.htm", false},
                    KeyCase{std::string_view("/index.html\0", 12), false}, KeyCase{"", false},
                    KeyCase{"/", false}));

// perfect_hash_of(kHashKey, "/index.html") = (g 0x67E90F01, f1 0x5BA0187F, f2 0xBE836062); the
// expected entry numbers below are worked out from those numbers by hand.
struct SlotCase {
  std::vector<DisplacementPair> pairs;
  std::size_t entries;
  std::size_t slot;
};

class DisplacementSlots : public testing::TestWithParam<SlotCase> {};

TEST_P(DisplacementSlots, KeyIsFoundInItsSlotAndNowhereElse) {
  const auto& c = GetParam();
  // Moves the real key through every slot, with a decoy in each other slot. A found value proves
  // the key landed exactly at the predicted slot, and a wrong prediction fails at two positions.
  for (std::size_t at = 0; at < c.entries; ++at) {
    SCOPED_TRACE(at);
    std::vector<PerfectHashEntry<std::size_t>> entries;
    for (std::size_t i = 0; i < c.entries; ++i) {
      entries.push_back({i == at ? "/index.html" : "/decoy", i});
    }
    const PerfectHashMap<std::size_t> map{c.pairs, entries, kHashKey};
    const std::size_t* value = transom::perfect_hash_find(map, "/index.html");
    if (at == c.slot) {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, at);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

// The pair is chosen by g modulo the number of pairs, and the entry by (first * f1 + second + f2),
// wrapped to 32 bits, modulo the entry count. A first of 0xFFFFFFFF multiplies to minus f1 after
// wrapping.
INSTANTIATE_TEST_SUITE_P(
    Formula, DisplacementSlots,
    testing::Values(
        // g % 1 = 0; (0 * f1 + 0 + f2) % 4 = 0xBE836062 % 4 = 2
        SlotCase{{{0, 0}}, 4, 2},
        // g % 2 = 1: pair (1, 2); (f1 + 2 + f2) mod 2^32 = 0x1A2378E3; % 4 = 3
        SlotCase{{{0, 0}, {1, 2}}, 4, 3},
        // g % 2 = 1: pair (0xFFFFFFFF, 7); (f2 - f1 + 7) mod 2^32 = 0x62E347EA; % 7 = 6
        SlotCase{{{5, 5}, {0xFFFFFFFF, 7}}, 7, 6},
        // g % 3 = 1: pair (0x12345678, 0x9ABCDEF0); wraps to 0xFC5264DA; % 7 = 5
        SlotCase{{{1, 1}, {0x12345678, 0x9ABCDEF0}, {2, 2}}, 7, 5}));

TEST(PerfectHashFind, MapWithoutPairsOrEntriesFindsNothing) {
  static constexpr std::array<DisplacementPair, 1> pairs{{{0, 0}}};
  static constexpr std::array<PerfectHashEntry<int>, 1> entries{{{"/index.html", 7}}};
  // With either list empty nothing is found, even for a key that the other list would otherwise
  // lead to.
  EXPECT_EQ(transom::perfect_hash_find(PerfectHashMap<int>{{}, entries, kHashKey}, "/index.html"),
            nullptr);
  EXPECT_EQ(transom::perfect_hash_find(PerfectHashMap<int>{pairs, {}, kHashKey}, "/index.html"),
            nullptr);
}

// ---- the operations on the emitted table -------------------------------------------------------

TEST(AssetLookup, DecodesTheWholeSplashPage) {
  // The emitted table holds the whole page, which decodes from the first to the last line.
  const auto page = transom::asset_lookup(brimvale::generated::make_asset_table(), "/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text = text_of(*page);
  EXPECT_TRUE(text.starts_with("<!doctype html>\n")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("</html>\n"));
  EXPECT_NE(text.find("Connecting to Brimvale..."), std::string::npos);
}

TEST(AssetLookup, KeysNotInTheTableGiveNothing) {
  const AssetTable table = brimvale::generated::make_asset_table();
  // Lookup matches the key bytes exactly, with no case folding and no trailing-slash or root
  // fallback.
  for (std::string_view key : {"/INDEX.HTML", "index.html", "/index.html/", "/", ""}) {
    EXPECT_FALSE(transom::asset_lookup(table, key).has_value()) << key;
  }
}

// Each lookup decodes into a new buffer of its own. Overwriting one result leaves both the stored
// bytes and later lookups unchanged.
TEST(AssetLookup, EachCallReturnsABufferOfItsOwn) {
  const AssetTable table = brimvale::generated::make_asset_table();
  auto first = transom::asset_lookup(table, "/index.html");
  const auto second = transom::asset_lookup(table, "/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->data(), second->data());
  const std::vector<std::uint8_t> original = *second;
  std::fill(first->begin(), first->end(), std::uint8_t{'x'});
  EXPECT_EQ(*second, original);
  EXPECT_EQ(*transom::asset_lookup(table, "/index.html"), original);
}

enum class Damage { empty, first_byte, half, all_but_last, trailing_byte, plain_text, the_page };

class DamagedStoredBytes : public testing::TestWithParam<Damage> {};

// Stored bytes that are not exactly one complete Brotli stream give nothing, never a part.
TEST_P(DamagedStoredBytes, GiveNothing) {
  // The compressed bytes of the emitted page, the base that each damage case cuts or extends.
  const StoredBytes good = brimvale::generated::make_asset_table().asset_map.entries[0].value;
  // The page after decoding. Stored as it is, uncompressed, it must be refused too.
  const std::string page = text_of(*transom::asset_lookup(
      brimvale::generated::make_asset_table(), "/index.html"));
  std::vector<std::uint8_t> stored;
  switch (GetParam()) {
    case Damage::empty: break;
    case Damage::first_byte: stored.assign(good.begin(), good.begin() + 1); break;
    case Damage::half: stored.assign(good.begin(), good.begin() + good.size() / 2); break;
    case Damage::all_but_last: stored.assign(good.begin(), good.end() - 1); break;
    case Damage::trailing_byte:
      stored.assign(good.begin(), good.end());
      stored.push_back(0);
      break;
    case Damage::plain_text: {
      const std::string_view text = "this is not a Brotli stream at all";
      stored.assign(text.begin(), text.end());
      break;
    }
    case Damage::the_page: stored.assign(page.begin(), page.end()); break;
  }
  const std::array<DisplacementPair, 1> pairs{{{0, 0}}};
  const std::array<PerfectHashEntry<StoredBytes>, 1> entries{{{"/index.html", stored}}};
  // The aggregate takes the asset map, then the global CSP hashes, then the per-page hash map.
  // Only the asset map is filled here.
  const AssetTable table{{pairs, entries, kHashKey}, {}, {{}, {}, kHashKey}};
  EXPECT_FALSE(transom::asset_lookup(table, "/index.html").has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStoredBytes,
                         testing::Values(Damage::empty, Damage::first_byte, Damage::half,
                                         Damage::all_but_last, Damage::trailing_byte,
                                         Damage::plain_text, Damage::the_page));

TEST(AssetEntries, YieldsTheOneEntryStillCompressedAndBorrowed) {
  const AssetTable table = brimvale::generated::make_asset_table();
  // Entries are listed without decoding. Each view points into the table's own stored bytes.
  const auto entries = transom::asset_entries(table);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "/index.html");
  const StoredBytes stored = table.asset_map.entries[0].value;
  EXPECT_EQ(entries[0].bytes.data(), stored.data());
  EXPECT_EQ(entries[0].bytes.size(), stored.size());
  // The stored bytes are shorter than the decoded page, so the view is indeed of the compressed
  // form.
  EXPECT_LT(entries[0].bytes.size(), transom::asset_lookup(table, "/index.html")->size());
}

TEST(AssetCspHashes, EmittedTableHasNoneForAnyPage) {
  const AssetTable table = brimvale::generated::make_asset_table();
  // No page, known or unknown, gets a hash from the emitted table.
  for (std::string_view key : {"/index.html", "/other.html", "", "/"}) {
    EXPECT_TRUE(transom::asset_csp_hashes(table, key).empty()) << key;
  }
}

TEST(AssetCspHashes, GlobalHashesFirstThenThePagesOwn) {
  static constexpr std::array<CspHash, 2> global{
      {{CspHashKind::script, "sha256-g1"}, {CspHashKind::style, "sha256-g2"}}};
  static constexpr std::array<CspHash, 1> page{{{CspHashKind::style, "sha256-p"}}};
  static constexpr std::array<DisplacementPair, 1> pairs{{{0, 0}}};
  static constexpr std::array<PerfectHashEntry<std::span<const CspHash>>, 1> pages{
      {{"/index.html", page}}};
  // The global hashes always come first. A page in the per-page map adds its own after them, and
  // any other page gets only the global ones.
  const AssetTable table{{}, global, {pairs, pages, kHashKey}};
  EXPECT_EQ(transom::asset_csp_hashes(table, "/index.html"),
            (std::vector<CspHash>{global[0], global[1], page[0]}));
  EXPECT_EQ(transom::asset_csp_hashes(table, "/other.html"),
            (std::vector<CspHash>{global[0], global[1]}));
}

TEST(EmbeddedAssets, BoxServesTheTableThroughItsOperations) {
  // Wraps the table together with the shared embedded_asset_ops, through which each call below is
  // routed.
  const auto box = transom::box_assets(brimvale::generated::make_asset_table());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->ops, &transom::embedded_asset_ops);
  transom::Application app{transom::ApplicationHandle{}};
  for (int i = 0; i < 3; ++i) box->setup(app);  // does nothing, however often
  const auto page = box->lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  // Lookup through the box gives the same bytes as calling asset_lookup on the boxed table.
  EXPECT_EQ(*page, *transom::asset_lookup(box->table, "/index.html"));
  EXPECT_EQ(box->entries().size(), 1u);
  EXPECT_TRUE(box->csp_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, LookupsFromManyThreadsAtOnceAgree) {
  const auto box = transom::box_assets(brimvale::generated::make_asset_table());
  const auto expected = *box->lookup("/index.html");
  // Each thread writes only its own slot, and the slots are read only after every join.
  std::array<bool, 4> agreed{};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < agreed.size(); ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      // Each thread makes 50 lookups and compares each one with the single result decoded before
      // the threads started.
      for (int i = 0; i < 50; ++i) ok = ok && box->lookup("/index.html") == expected;
      agreed[t] = ok;
    });
  }
  for (auto& th : threads) th.join();
  for (bool ok : agreed) EXPECT_TRUE(ok);
}

}  // namespace
