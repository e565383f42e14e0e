/*
 * Compiles glob patterns for window labels and URLs into a token list and matches byte strings
 * against them. compile_glob walks the text once, turning stars, question marks, escapes and
 * bracketed sets into tokens. Each set is stored as a 256-bit table that its token indexes. A
 * pattern still marked literal at the end keeps only its text and is matched by plain comparison.
 * Errors name the kind of pattern, the text and the byte offset.
 */
#include "transom/label_pattern.hpp"


namespace transom {

namespace {

std::unexpected<std::string> glob_error(std::string_view what, std::string_view text, std::string_view reason,
                                        std::size_t at) {
  std::string m = "invalid ";
  m.append(what).append(" \"").append(text).append("\": ").append(reason).append(" at byte ");
  m += std::to_string(at);
  return std::unexpected(std::move(m));
}

}  // namespace

std::expected<GlobPattern, std::string> compile_glob(std::string_view text, std::string_view what) {
  GlobPattern p;
  p.text_.assign(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '*':
        p.literal_ = false;
        // A run of stars is one star.
        if (p.tokens_.empty() || p.tokens_.back().op != GlobPattern::Op::any_run)
          p.tokens_.push_back({GlobPattern::Op::any_run, 0, 0});
        break;
      case '?':
        p.literal_ = false;
        p.tokens_.push_back({GlobPattern::Op::any_byte, 0, 0});
        break;
      case '\\':
        if (i + 1 == text.size()) return glob_error(what, text, "dangling escape", i);
        p.literal_ = false;  // the text differs from what it matches
        p.tokens_.push_back({GlobPattern::Op::byte, static_cast<std::uint8_t>(text[++i]), 0});
        break;
      // A "]" right after "[" or "[!" is a member, not the end, so "[]a]" holds "]" and "a".
      case '[': {
        const std::size_t open = i;
        std::size_t j = i + 1;
        bool negate = false;
        if (j < text.size() && text[j] == '!') {
          negate = true;
          ++j;
        }
        std::bitset<256> set;
        bool first = true;
        for (;; first = false) {
          if (j >= text.size()) return glob_error(what, text, "unterminated character set", open);
          auto lo = static_cast<unsigned char>(text[j]);
          if (lo == ']' && !first) break;
          if (lo == '\\') {
            if (++j >= text.size()) return glob_error(what, text, "dangling escape", j - 1);
            lo = static_cast<unsigned char>(text[j]);
          }
          ++j;
          unsigned char hi = lo;
          // A "-" forms a range only when a byte other than "]" follows it, so "[a-]" holds "a"
          // and "-". Either end of a range may be escaped.
          if (j + 1 < text.size() && text[j] == '-' && text[j + 1] != ']') {
            j += 1;
            hi = static_cast<unsigned char>(text[j]);
            if (hi == '\\') {
              if (++j >= text.size()) return glob_error(what, text, "dangling escape", j - 1);
              hi = static_cast<unsigned char>(text[j]);
            }
            ++j;
            if (hi < lo) return glob_error(what, text, "reversed range", open);
          }
          for (unsigned b = lo; b <= hi; ++b) set.set(b);
        }
        // Negation flips all 256 bits, so "[!a]" also matches every non-ASCII byte.
        if (negate) set.flip();
        // The token's set index is 16 bits wide.
        if (p.sets_.size() == UINT16_MAX) return glob_error(what, text, "too many character sets", open);
        p.literal_ = false;
        p.tokens_.push_back({GlobPattern::Op::set, 0, static_cast<std::uint16_t>(p.sets_.size())});
        p.sets_.push_back(set);
        // The for loop's increment then steps past it.
        i = j;  // at the closing "]"
        break;
      }
      default:
        p.tokens_.push_back({GlobPattern::Op::byte, c, 0});
        break;
    }
  }
  if (p.literal_) p.tokens_.clear();  // compared as text
  return p;
}

std::expected<LabelPattern, std::string> new_label_pattern(std::string_view text) {
  return compile_glob(text, "label pattern");
}

std::expected<GlobPattern, std::string> new_url_pattern(std::string_view text) {
  return compile_glob(text, "URL pattern");
}

bool GlobPattern::matches(std::string_view s) const {
  if (literal_) return s == text_;
  // One-star backtracking: on a mismatch, the latest star takes one more byte. Linear in the
  // subject for each star position, so no pattern can make a match exponential.
  const std::size_t n = tokens_.size();
  std::size_t ti = 0, si = 0;
  std::size_t star_t = n, star_s = 0;
  // Trace "a*c" against "abc": "a" matches. The star records star_t 1 and star_s 1. "c" fails
  // against "b", so the star takes "b" and matching restarts at token 2 and byte 2, where "c"
  // matches and ti reaches 3.
  while (si < s.size()) {
    if (ti < n) {
      const Token& t = tokens_[ti];
      const auto b = static_cast<unsigned char>(s[si]);
      if (t.op == Op::any_run) {
        star_t = ti++;
        star_s = si;
        continue;
      }
      if ((t.op == Op::byte && t.byte == b) || t.op == Op::any_byte || (t.op == Op::set && sets_[t.set_index][b])) {
        ++ti;
        ++si;
        continue;
      }
    }
    // This is also reached when the tokens run out before the subject does; with no star seen,
    // nothing can absorb the extra bytes.
    if (star_t == n) return false;
    ti = star_t + 1;
    si = ++star_s;
  }
  while (ti < n && tokens_[ti].op == Op::any_run) ++ti;
  // Only trailing stars, skipped above, may remain unused. Any other leftover token means the
  // subject was too short.
  return ti == n;
}

}  // namespace transom
