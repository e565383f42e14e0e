// The bridge's readings of untrusted page texts: the drop line's form of a text, the depth scan
// of a JSON text, and the budget of drop lines per web view.
#include <gtest/gtest.h>

#include <string>

#include "page_text.hpp"
#include "transom/drop_lines.hpp"

namespace {

using transom::bridge::DropLines;

TEST(ShownText, ControlsSeparatorsAndBidiEscapedCutOnACharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain https://x/?a=1", "plain https://x/?a=1"},
      {"a\nb\x1b[31m\x7f", "a\\x0ab\\x1b[31m\\x7f"},
      {"\"\\", "\\x22\\x5c"},
      // C1 controls, e.g. the one-byte CSI; U+00A0 next to them is not one
      {"x\u0080\u0085\u009b[2J\u009f\u00a0", "x\\u0080\\u0085\\u009b[2J\\u009f\u00a0"},
      // line and paragraph separators, the bidirectional overrides and isolates, and their neighbours
      {"\u2027\u2028\u2029\u202a\u202b\u202c\u202d\u202e\u202f", "\u2027\\u2028\\u2029\\u202a\\u202b\\u202c\\u202d\\u202e\u202f"},
      {"\u2065\u2066\u2067\u2068\u2069\u206a", "\u2065\\u2066\\u2067\\u2068\\u2069\u206a"},
      {"\u00e9\u4e2d\U0001f600", "\u00e9\u4e2d\U0001f600"},
      // not UTF-8: a stray continuation, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF
      {"\x80|\xc3|\xe2\x80|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80", "\\x80|\\xc3|\\xe2\\x80|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80"},
      // 200 bytes at most, never half a character
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "..."},
      {std::string(198, 'a') + "\u00e9b", std::string(198, 'a') + "\u00e9..."},
      {std::string(199, 'a') + "\u00e9", std::string(199, 'a') + "..."},
      {std::string(197, 'a') + "\U0001f600", std::string(197, 'a') + "..."},
      {std::string(199, 'a') + "\u2028", std::string(199, 'a') + "..."},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(transom::bridge::shown(text), line) << text;
}

TEST(DepthScan, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  const Case cases[] = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {"[[]]", 1, true},
      {R"({"a":[{}],"b":{}})", 3, false},
      {R"({"a":[{}],"b":{}})", 2, true},
      {R"([[],[],[]])", 2, false},
      {R"(["[[[{{{"])", 1, false},
      {R"(["\"[[[",1])", 1, false},
      {R"(["\\",[[]]])", 2, true},  // the string ends at its second quote
      {R"({"\u005b":"]"})", 1, false},
      {std::string(127, '[') + std::string(127, ']'), 127, false},
      {std::string(128, '[') + std::string(128, ']'), 127, true},
      {std::string(1000000, '['), 127, true},
  };
  for (const auto& c : cases) EXPECT_EQ(transom::bridge::nests_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40);
}

TEST(DropLines, AFewPerSecondPerWebViewThenOneLineWithTheCount) {
  DropLines lines;
  const auto t0 = DropLines::Clock::time_point{} + std::chrono::hours(1);
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  for (std::size_t i = 0; i < DropLines::LINES_PER_PERIOD; ++i) {
    auto w = lines.add("main", "line " + std::to_string(i), ms(static_cast<int>(i)));
    EXPECT_EQ(w.lines, std::vector<std::string>{"line " + std::to_string(i)});
    EXPECT_FALSE(w.flush_at);
  }
  // Over the budget: counted; the first one held back asks for a flush at the end of the period.
  auto held = lines.add("main", "held 1", ms(10));
  EXPECT_TRUE(held.lines.empty());
  EXPECT_EQ(held.flush_at, ms(1000));
  EXPECT_FALSE(lines.add("main", "held 2", ms(999)).flush_at);
  // Another web view has its own budget.
  EXPECT_EQ(lines.add("other", "other 1", ms(20)).lines, std::vector<std::string>{"other 1"});
  EXPECT_FALSE(lines.flush("main", ms(999)));
  EXPECT_EQ(lines.flush("main", ms(1000)), "transom: 2 more dropped page calls of the web view main were not shown");
  EXPECT_FALSE(lines.flush("main", ms(1001)));
  EXPECT_FALSE(lines.flush("other", ms(2000)));
  // A new period: lines again; the count was told already.
  EXPECT_EQ(lines.add("main", "next", ms(1500)).lines, std::vector<std::string>{"next"});

  // When no flush came, the count goes out in front of the next line that is shown.
  DropLines unflushed;
  for (int i = 0; i < 8; ++i) unflushed.add("main", "x", ms(i));
  EXPECT_EQ(unflushed.add("main", "later", ms(3000)).lines,
            (std::vector<std::string>{"transom: 3 more dropped page calls of the web view main were not shown", "later"}));
  EXPECT_FALSE(unflushed.flush("main", ms(5000)));
}

}  // namespace
