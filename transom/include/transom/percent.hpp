#pragma once
// Percent coding ("%XX" with two hex digits): the one decoder and the one encoding loop of the
// program. Which bytes get encoded is the caller's set: the URL parser has one per part, the
// update addresses one of their own.
#include <string>
#include <string_view>

namespace transom {

// The value of a hex digit (either case), -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes the text byte by byte ("%" followed by anything but two hex digits stays).
std::string percent_decode(std::string_view text);

// Appends `in` to `out`, each byte for which `must_encode(byte)` holds as "%XX" (upper-case hex).
template <class Predicate>
void percent_encode_into(std::string& out, std::string_view in, Predicate&& must_encode) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

}  // namespace transom
