/*
 * Tests the strict JSON reader. It must accept plain JSON and refuse anything else with a kind, a
 * message, a 1-based line and column, and a JSON Pointer to where the fault sits. The ordered
 * variant keeps document key order, while the plain one sorts keys. The options change the depth
 * limit, how duplicate keys are handled, whether a byte-order mark is allowed, and whether
 * integers that can't be held exactly are refused.
 */
#include <gtest/gtest.h>

#include "transom/strict_json.hpp"

namespace {

using Kind = transom::JsonReadError::Kind;

TEST(StrictJson, AcceptsJson) {
  for (const char* text : {"null", "true", "0", "-1.5e3", "\"\\u00e9\\ud83d\\ude00\"", "[]", "{}", " {\"a\": [1, {}]} \n",
                           "{\"a\": 1, \"b\": {\"a\": 2}}", "18446744073709551615"}) {
    auto v = transom::parse_strict_json(text);
    // GoogleTest builds the streamed message only when the check fails, so error() is read only
    // when there is no value.
    EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
  }
}

TEST(StrictJson, KeepsDocumentOrderWhenAsked) {
  auto v = transom::parse_strict_ordered_json(R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
  auto s = transom::parse_strict_json(R"({"z": 1, "a": 2})");
  EXPECT_EQ(s->dump(), R"({"a":2,"z":1})");
}

// Each case gives a part of the error text, not the whole of it. The column of a duplicate key
// points at its closing quote: in the last case, column 30 is the quote after the second "b". The
// pointer escapes "/" as "~1" and "~" as "~0", which is why the key "k/~" appears as "k~1~0".
TEST(StrictJson, Refusals) {
  struct Case {
    std::string text;
    Kind kind;
    std::string what;  // a part of it
    std::size_t line, column;
    std::string pointer;
  } cases[] = {
      {"", Kind::Syntax, "unexpected end of input", 1, 1, ""},
      {"{\"a\": 1,}", Kind::Syntax, "syntax error", 1, 9, ""},
      {"[1] x", Kind::Syntax, "expected end of input", 1, 5, ""},
      {std::string("{\"a\":1}\0zzz", 11), Kind::Syntax, "NUL byte", 1, 8, ""},
      {std::string("[\n1]\0", 5), Kind::Syntax, "NUL byte", 2, 3, ""},
      {"{\"a\": 1, // c\n}", Kind::Syntax, "syntax error", 1, 10, ""},
      {"\"\xff\"", Kind::Syntax, "ill-formed UTF-8", 1, 2, ""},
      {"\"\\ud800\"", Kind::Syntax, "surrogate", 1, 8, ""},
      {"\xEF\xBB\xBF{}", Kind::Bom, "byte-order mark", 1, 1, ""},
      {"{\"a\": 1,\n \"a\": 2}", Kind::DuplicateKey, "duplicate key \"a\"", 2, 4, ""},
      {"{\"x\": [0, {\"k/~\": {\"b\": 1, \"b\": 1}}]}", Kind::DuplicateKey, "duplicate key \"b\"", 1, 30, "/x/1/k~1~0"},
  };
  for (const auto& c : cases) {
    auto v = transom::parse_strict_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    const auto& e = v.error();
    EXPECT_EQ(e.kind, c.kind) << c.text << ": " << e.message();
    EXPECT_NE(e.what.find(c.what), std::string::npos) << c.text << ": " << e.what;
    EXPECT_EQ(e.line, c.line) << c.text << ": " << e.message();
    EXPECT_EQ(e.column, c.column) << c.text << ": " << e.message();
    EXPECT_EQ(e.pointer, c.pointer) << c.text;
    // message() must be exactly what, then " at line L, column C", built from the same fields.
    EXPECT_EQ(e.message(), e.what + " at line " + std::to_string(e.line) + ", column " + std::to_string(e.column));
  }
}

TEST(StrictJson, Options) {
  transom::JsonReadOptions o;
  // With a limit of 3, "[[[]]]" fits. The object inside two arrays holds a fourth level, and the
  // error points at its member "/0/0/a".
  o.max_depth = 3;
  EXPECT_TRUE(transom::parse_strict_json("[[[]]]", o).has_value());
  auto deep = transom::parse_strict_json("[[{\"a\": []}]]", o);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, Kind::TooDeep);
  EXPECT_EQ(deep.error().pointer, "/0/0/a");
  EXPECT_EQ(deep.error().what, "nesting deeper than 3 levels");

  // Resetting to default options before each part keeps one part's settings from reaching the
  // next.
  o = {};
  // With refusal off, a repeated key keeps only its last value. Turning on keep_duplicate_keys
  // keeps every copy in document order, nested objects included.
  o.refuse_duplicate_keys = false;
  auto dup = transom::parse_strict_ordered_json("{\"a\": 1, \"a\": 2}", o);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->dump(), "{\"a\":2}");
  o.keep_duplicate_keys = true;
  auto kept = transom::parse_strict_ordered_json("{\"a\": 1, \"b\": {\"c\": 0, \"c\": 1}, \"a\": 2}", o);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), "{\"a\":1,\"b\":{\"c\":0,\"c\":1},\"a\":2}");

  o = {};
  o.allow_bom = true;
  EXPECT_TRUE(transom::parse_strict_json("\xEF\xBB\xBF{}", o).has_value());

  o = {};
  // 1e400 does not fit a double, so it is refused whatever the option says. With the option on,
  // values within the unsigned and signed 64-bit integer ranges pass, as do non-integer floats.
  // One past the unsigned limit fails with InexactInteger.
  o.refuse_inexact_integers = true;
  EXPECT_FALSE(transom::parse_strict_json("[1e400]", o).has_value());  // out of range: not JSON at all
  EXPECT_TRUE(transom::parse_strict_json("[18446744073709551615, -9223372036854775808, 1.5]", o).has_value());
  auto big = transom::parse_strict_json("[18446744073709551616]", o);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, Kind::InexactInteger);
  EXPECT_TRUE(transom::parse_strict_json("[18446744073709551616]").has_value());  // a float by default
}

}  // namespace
