/*
 * Tests cut_utf8, which shortens a text to a bound counted in characters and not bytes. When it
 * cuts, the ellipsis takes up one of those characters. The helper characters counts the way the
 * cutter does, with each byte of an ill-formed sequence counted as one character. The second test
 * tries every bound on a text of mixed widths and checks that the result stays well-formed and
 * within the bound, and begins with the text itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "transom/utf8.hpp"

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// decode_utf8 returns 0 for an ill-formed sequence. The loop then steps one byte and still counts
// it, so the count always moves forward.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    char32_t cp;
    const std::size_t len = transom::decode_utf8(std::string_view(text).substr(at), cp);
    at += len ? len : 1;
  }
  return n;
}

// "abcd" with bound 3 keeps "ab" plus the ellipsis, which makes three characters. Four two-byte
// characters with bound 4 fit whole, though they are 8 bytes. Bound 0 gives an empty result even
// for a text that isn't empty.
TEST(CutUtf8, Cases) {
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string text;
    std::size_t bound;
    std::string cut;
  } cases[] = {
      {"empty", "", 5, ""},
      {"at the bound", "abc", 3, "abc"},
      {"one past", "abcd", 3, "ab" + kEllipsis},
      {"more bytes than the bound, as many characters", e + e + e + e, 4, e + e + e + e},
      {"two-byte characters", e + e + e + e, 3, e + e + kEllipsis},
      {"three-byte characters", euro + euro + euro, 2, euro + kEllipsis},
      {"four-byte characters", "a" + grin + "b" + grin, 3, "a" + grin + kEllipsis},
      {"the cut just before a four-byte character", "a" + grin + "b" + grin, 2, "a" + kEllipsis},
      // Each byte of an ill-formed sequence counts as one character.
      {"stray bytes", "\xff\xfe\xfd", 2, "\xff" + kEllipsis},
      {"a sequence without its end", "ab\xE2\x82", 3, "ab" + kEllipsis},
      {"bound 1", "ab", 1, kEllipsis},
      {"bound 0", "ab", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transom::cut_utf8(c.text, c.bound), c.cut) << c.name;
  }
}

// At every bound, the cut of a text of mixed widths is well-formed, within the bound, and the
// text's own beginning with the ellipsis after it.
TEST(CutUtf8, EveryBoundCutsAtACharacter) {
  std::string text;
  // Each pass adds one character of each UTF-8 width from 1 to 4 bytes, so eight passes make 32
  // characters.
  for (int i = 0; i < 8; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::size_t length = characters(text);
  ASSERT_EQ(length, 32u);
  // The loop runs to length+1 so that both a bound equal to the length and a bound past it return
  // the text unchanged.
  for (std::size_t bound = 0; bound <= length + 1; ++bound) {
    SCOPED_TRACE(bound);
    const std::string cut = transom::cut_utf8(text, bound);
    EXPECT_TRUE(transom::is_valid_utf8(cut));
    if (bound >= length) {
      EXPECT_EQ(cut, text);
      continue;
    }
    EXPECT_EQ(characters(cut), bound);
    if (bound == 0) continue;
    ASSERT_TRUE(cut.ends_with(kEllipsis));
    const std::string kept = cut.substr(0, cut.size() - kEllipsis.size());
    EXPECT_TRUE(text.starts_with(kept));
    EXPECT_EQ(characters(kept), bound - 1);
  }
}

}  // namespace
