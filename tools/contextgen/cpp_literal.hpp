#pragma once
// The generator's one writer of C++ string literals, for every emitted text (configuration values,
// permission names, window-label patterns).
#include <string>
#include <string_view>

namespace brimvale::contextgen {

// A C++ string literal of `text`: quote, backslash and "?" (no trigraphs) escaped, line feed,
// carriage return and tab by name, other control bytes as three-digit octal escapes, UTF-8 bytes
// kept as they are.
inline std::string cpp_string(std::string_view text) {
  static constexpr char octal[] = "01234567";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '?': out += "\\?"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += '\\';
          out += octal[(c >> 6) & 7];
          out += octal[(c >> 3) & 7];
          out += octal[c & 7];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace brimvale::contextgen
