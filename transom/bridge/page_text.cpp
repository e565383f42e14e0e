// Page texts read without trusting them: the drop line's form of a text and the depth scan.
#include "page_text.hpp"

#include <cstdint>
#include <cstdio>

#include "transom/utf8.hpp"

namespace transom::bridge {
namespace {

constexpr std::size_t kShownTextLimit = 200;

// Code points that would move or restyle what a terminal or a log viewer shows after them.
bool escaped(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text.substr(at), cp);
    const std::size_t taken = len == 0 ? 1 : len;
    if (at + taken > kShownTextLimit) break;  // a character is shown whole or not at all
    char buf[12];
    if (len == 0 || (len == 1 && (escaped(cp) || cp == '"' || cp == '\\'))) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += buf;
    } else if (escaped(cp)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(at, len));
    }
    at += taken;
  }
  if (at < text.size()) out += "...";
  return out;
}

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace transom::bridge
