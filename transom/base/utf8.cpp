// UTF-8: the check, the repair and the cut, on one reading of a sequence.
#include "transom/utf8.hpp"

#include <cstddef>

namespace transom {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Length of the well-formed sequence starting at `p` (1 to 4), or, when it is ill-formed, the
// negated length of its maximal subpart (at least 1 byte is consumed).
int sequence_length(const unsigned char* p, std::size_t left) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int i = 1;
  for (; i < need; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -i;
    unsigned char c = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return -i;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0, n = bytes.size(); i < n;) {
    int len = sequence_length(p + i, n - i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    int len = sequence_length(p + i, n - i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::size_t decode_utf8(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const int len = sequence_length(p, text.size());
  if (len <= 0) return 0;
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  cp = p[0] & kLeadMask[len];
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return static_cast<std::size_t>(len);
}

std::string cut_utf8(std::string_view text, std::size_t max_chars) {
  // Never more characters than bytes: a text of at most `max_chars` bytes is within the bound.
  if (text.size() <= max_chars) return std::string(text);
  if (max_chars == 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0, kept = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    if (count == max_chars - 1) kept = at;
    if (count == max_chars) return std::string(text.substr(0, kept)) + std::string(kEllipsis);
    const int len = sequence_length(p + at, text.size() - at);
    at += static_cast<std::size_t>(len > 0 ? len : 1);
  }
  return std::string(text);
}

}  // namespace transom
