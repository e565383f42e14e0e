#include <gtest/gtest.h>

#include "handoff_codec.hpp"

using namespace std::string_literals;
using namespace transom::single_instance;

namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFFFD;
  return s;
}

struct EncodeCase {
  const char* name;
  std::string cwd;
  std::vector<std::string> args;
  std::string payload;
};

TEST(HandoffPayload, EncodesWorkingDirectoryThenEachArgumentAfterOneNul) {
  const EncodeCase cases[] = {
      {"two arguments", "C:\\dir", {"app.exe", "a|b"}, "C:\\dir\0app.exe\0a|b"s},
      {"program path only", "/home/u", {"/opt/brimvale"}, "/home/u\0/opt/brimvale"s},
      {"unreadable directory", "", {"prog"}, "\0prog"s},
      {"empty argument", "/", {"prog", ""}, "/\0prog\0"s},
      {"no arguments at all", "/x", {}, "/x"},
      {"invalid UTF-8 replaced", "/d\xFF", {"a\xC3", "\xE2\x82\xAC"}, "/d"s + kFFFD + "\0a"s + kFFFD + "\0\xE2\x82\xAC"s},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_forwarded_launch(c.cwd, c.args), c.payload) << c.name;
  EXPECT_EQ(encode_forwarded_launch("C:\\dir", std::vector<std::string>{"app.exe", "a|b"}).size(), 18u);
}

struct DecodeCase {
  const char* name;
  std::uint64_t tag;
  std::string payload;
  std::optional<ForwardedLaunch> expected;
};

TEST(HandoffPayload, DecodesBothTagsAndIgnoresOthers) {
  const DecodeCase cases[] = {
      {"nul-separated", 1543, "C:\\dir\0app.exe\0a|b"s, ForwardedLaunch{"C:\\dir", {"app.exe", "a|b"}}},
      {"pipe-separated stops at the first nul", 1542, "C:\\dir|a|b\0xy"s, ForwardedLaunch{"C:\\dir", {"a", "b"}}},
      {"pipe-separated without nul", 1542, "d|x", ForwardedLaunch{"d", {"x"}}},
      {"empty payload", 1543, "", ForwardedLaunch{"", {}}},
      {"empty pipe payload", 1542, "", ForwardedLaunch{"", {}}},
      {"pipe payload starting with nul", 1542, "\0abc"s, ForwardedLaunch{"", {}}},
      {"trailing separator gives an empty argument", 1543, "dir\0"s, ForwardedLaunch{"dir", {""}}},
      {"trailing pipe", 1542, "dir|"s, ForwardedLaunch{"dir", {""}}},
      {"directory only", 1543, "dir", ForwardedLaunch{"dir", {}}},
      {"only separators", 1543, "\0\0"s, ForwardedLaunch{"", {"", ""}}},
      {"invalid UTF-8", 1543, "d\xFFir\0a\xC3"s, ForwardedLaunch{"d"s + kFFFD + "ir", {"a"s + kFFFD}}},
      {"unknown tag 1544", 1544, "dir\0a"s, std::nullopt},
      {"unknown tag 0", 0, "", std::nullopt},
      {"unknown tag with high bits", (1ull << 32) | 1543, "dir", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_forwarded_launch(c.tag, c.payload), c.expected) << c.name;
}

TEST(HandoffPayload, RepairsEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid two- and four-byte sequences
      {"\x80", r(1)},                                            // lone continuation byte
      {"\xC0\xAF", r(2)},                                        // overlong lead is no lead
      {"\xE0\x80", r(2)},                                        // E0 needs A0..BF next
      {"\xF0\x9F\x98", r(1)},                                    // truncated four-byte sequence
      {"\xF0\x9F\x98x", r(1) + "x"},
      {"\xED\xA0\x80", r(3)},                                    // a surrogate
      {"\xF4\x90\x80\x80", r(4)},                                // above U+10FFFF
      {"\xFF\xFE", r(2)},
      {"a\xE2\x82", "a" + r(1)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out);
}

TEST(HandoffFrame, LayoutAndReader) {
  EXPECT_EQ(encode_frame(1543, "ab"), "\x07\x06\0\0\0\0\0\0\x02\0\0\0ab"s);
  EXPECT_EQ(decode_reply(encode_reply(HANDOFF_ACCEPTED)), 1u);
  EXPECT_EQ(encode_reply(0x0102030405060708ull)[0], 0x08);

  // Byte by byte, then bytes past the frame are ignored.
  FrameReader reader;
  std::string frame = encode_frame(1542, "x|y") + "trailing";
  FrameReader::Status s = FrameReader::Status::NeedMore;
  for (char c : frame) s = reader.feed(std::string_view(&c, 1));
  EXPECT_EQ(s, FrameReader::Status::Complete);
  EXPECT_EQ(reader.tag(), 1542u);
  EXPECT_EQ(reader.payload(), "x|y");

  FrameReader empty;
  EXPECT_EQ(empty.feed(encode_frame(1543, "")), FrameReader::Status::Complete);

  // A length over the cap is refused from the header alone.
  FrameReader capped(16);
  EXPECT_EQ(capped.feed(encode_frame(1543, std::string(16, 'a'))), FrameReader::Status::Complete);
  FrameReader over(16);
  EXPECT_EQ(over.feed(encode_frame(1543, std::string(17, 'a')).substr(0, FRAME_HEADER_SIZE)),
            FrameReader::Status::TooLarge);
  FrameReader huge;
  std::string header = "\x07\x06\0\0\0\0\0\0\xFF\xFF\xFF\xFF"s;
  EXPECT_EQ(huge.feed(header), FrameReader::Status::TooLarge);
}

}  // namespace
