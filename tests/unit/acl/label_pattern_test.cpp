/*
 * Tests label patterns, which match a whole label and are case sensitive. A star matches any run
 * of bytes, including none, a question mark matches exactly one byte, and bracket sets take ranges
 * and "!" negation. A backslash escapes the next character. A compiled pattern hands back its
 * source text unchanged, and a malformed one is refused with a message that gives the byte offset
 * of the fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "transom/label_pattern.hpp"

namespace {

struct MatchCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(LabelPattern, Matches) {
  // "[]]" shows that a ']' right after '[' is a member of the set, and "[a-]" shows that a
  // trailing hyphen is literal. The last case uses many stars against a long label with no 'b' and
  // must end with false.
  const MatchCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"main-*", "main-1", true},
      {"main-*", "main-", true},
      {"main-*", "main", false},
      {"*-view", "left-view", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a**b", "ab", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mw]ain", "wain", true},
      {"[mw]ain", "pain", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto p = transom::new_label_pattern(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(LabelPattern, RefusesMalformedGlobs) {
  // The offset points at the opening bracket of the unclosed or reversed set, or at the lone
  // backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"[main", "invalid label pattern \"[main\": unterminated character set at byte 0"},
      {"ma[]", "invalid label pattern \"ma[]\": unterminated character set at byte 2"},
      {"main\\", "invalid label pattern \"main\\\": dangling escape at byte 4"},
      {"[z-a]", "invalid label pattern \"[z-a]\": reversed range at byte 0"},
  };
  for (const auto& [pattern, error] : cases) {
    auto p = transom::new_label_pattern(pattern);
    ASSERT_FALSE(p.has_value()) << pattern;
    EXPECT_EQ(p.error(), error);
  }
  EXPECT_EQ(transom::new_url_pattern("https://[x").error(),
            "invalid URL pattern \"https://[x\": unterminated character set at byte 8");
}

}  // namespace
