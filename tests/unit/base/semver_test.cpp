/*
 * Tests the semantic-version parser, its printer, its ordering and its difference rule. The helper
 * v parses a text or records a failure and hands back a default version, so one bad text does not
 * stop a loop. Parsed versions must print back to exactly their input. The order test checks each
 * adjacent pair of a sorted table in both directions, then runs a set of single comparisons.
 * versions_differ treats any difference, even in build metadata alone, as a difference.
 */
#include <gtest/gtest.h>

#include "transom/semver.hpp"

namespace {

// Uses EXPECT rather than ASSERT so that loops over many texts keep going. error() is read only
// when parsing failed.
transom::SemanticVersion v(const char* text) {
  auto r = transom::parse_version(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r.value_or(transom::SemanticVersion{});
}

// "18446744073709551615" is the largest 64-bit unsigned value, so a major field that large must
// still parse and print back.
TEST(SemanticVersion, ParsesAndWritesBack) {
  for (const char* text : {"0.0.0", "1.0.2", "1.0.2-beta.1+7", "18446744073709551615.0.0", "1.0.0-alpha-1.0a",
                           "1.0.0+001.0a-b", "1.0.0-0.3.7", "1.0.0-x.7.z.92"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  // Pre-release and build parts are split at each "." into separate identifiers.
  auto p = v("1.0.2-beta.1+7");
  EXPECT_EQ(p.major, 1u);
  EXPECT_EQ(p.patch, 2u);
  EXPECT_EQ(p.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(p.build, (std::vector<std::string>{"7"}));
}

TEST(SemanticVersion, Refusals) {
  // The list refuses leading zeros in numeric fields and in numeric pre-release identifiers like
  // "01", while build identifiers such as "001" were accepted above. It also refuses empty
  // identifiers, "_", a second "+", non-ASCII bytes, and a major one past the 64-bit limit.
  for (const char* text : {"", "v1.2.3", "V1.2.3", " 1.2.3", "1.2.3 ", "1.2", "1", "01.2.3", "1.02.3", "1.2.03",
                           "1.2.3.4", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b",
                           "1.2.3+a+b", "18446744073709551616.0.0", "1.-2.3", "a.b.c", "1.2.3-é"}) {
    EXPECT_FALSE(transom::parse_version(text).has_value()) << text;
  }
  EXPECT_NE(transom::parse_version("1.2").error(), "");
}

// Every lowercase "v" at the front is removed, not just one. An uppercase "V" is kept.
TEST(SemanticVersion, StripLeadingV) {
  EXPECT_EQ(transom::strip_leading_v("vv1.2.3"), "1.2.3");
  EXPECT_EQ(transom::strip_leading_v("v1.2.3"), "1.2.3");
  EXPECT_EQ(transom::strip_leading_v("V1.2.3"), "V1.2.3");
  EXPECT_EQ(transom::strip_leading_v("1.2.3"), "1.2.3");
}

// Build metadata takes part in ordering here. A version without it ranks below the same version
// with it. Numeric build identifiers compare as numbers, and "+1" ranks below "+01" because more
// characters rank above.
TEST(SemanticVersion, OrderTable) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+01",   "1.0.0+2",      "1.0.0+10",
      "1.0.0+a",     "1.0.0+a.1",     "1.0.0+b",          "1.0.1",      "1.0.9",        "1.0.10",
      "1.1.0",       "2.0.0-0",       "2.0.0",            "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  struct Case {
    const char *a, *b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.0.2", "1.0.2", std::strong_ordering::equal},
      {"1.0.2+5", "1.0.2", std::strong_ordering::greater},
      {"1.0.3-beta.1", "1.0.2", std::strong_ordering::greater},
      {"1.0.2-rc.1", "1.0.2", std::strong_ordering::less},
      {"1.0.0-1", "1.0.0-a", std::strong_ordering::less},        // digits rank below letters
      {"1.0.0-a", "1.0.0-a.0", std::strong_ordering::less},      // a proper prefix ranks first
      {"1.0.0-B", "1.0.0-a", std::strong_ordering::less},        // ASCII order
      {"1.0.0+001", "1.0.0+01", std::strong_ordering::greater},  // more characters rank above
      {"1.0.0+1", "1.0.0+a", std::strong_ordering::less},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", std::strong_ordering::less},
  };
  // The last case compares pre-release numbers that are too big for 64 bits, so they must still be
  // compared as numbers and not fail to parse.
  for (const auto& c : cases) EXPECT_EQ(v(c.a) <=> v(c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SemanticVersion, DiffersRule) {
  struct Case {
    const char *current, *release;
    bool differs;
  } cases[] = {
      {"1.0.2", "1.0.1", true}, {"1.0.2", "1.0.2", false},       {"1.0.2", "1.0.2+7", true},
      {"1.0.2", "1.0.3", true}, {"1.0.2", "1.0.2-rc.1", true},   {"1.0.2+7", "1.0.2+07", true},
      {"1.0.2-a", "1.0.2-a", false},
  };
  // Only exactly the same versions count as not different. "+7" against "+07" differs, though the
  // two would be equal as numbers.
  for (const auto& c : cases) EXPECT_EQ(transom::versions_differ(v(c.current), v(c.release)), c.differs) << c.release;
}

}  // namespace
