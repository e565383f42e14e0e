#pragma once
// Glob patterns over window and web-view labels (and over page addresses for remote grants),
// compiled once when the access rules are built and matched on every command call.
//
// Syntax, byte by byte:
//   *        any run of bytes, the empty run included
//   ?        exactly one byte
//   [abc]    one byte of the set; ranges "a-z"; "[!...]" negates; a "]" first in the set is literal
//   \c       the byte c itself
//   other    that byte itself (case-sensitive)
// A pattern without wildcards matches exactly its own text.
#include <bitset>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace transom {

class GlobPattern {
 public:
  // The text the pattern was compiled from.
  const std::string& text() const { return text_; }
  bool matches(std::string_view subject) const;

 private:
  friend std::expected<GlobPattern, std::string> compile_glob(std::string_view, std::string_view);

  enum class Op : std::uint8_t { byte, any_byte, any_run, set };
  struct Token {
    Op op;
    std::uint8_t byte;       // for Op::byte
    std::uint16_t set_index; // for Op::set
  };

  std::string text_;
  bool literal_ = true;  // no wildcard: the text itself is compared
  std::vector<Token> tokens_;
  std::vector<std::bitset<256>> sets_;
};

using LabelPattern = GlobPattern;

// Compiles `text`; `what` names the pattern's role in the error text.
std::expected<GlobPattern, std::string> compile_glob(std::string_view text, std::string_view what);

// A window or web-view label pattern. Errors read "invalid label pattern \"<text>\": <reason>".
std::expected<LabelPattern, std::string> new_label_pattern(std::string_view text);

// How the generated access rules compile their label patterns (new_label_pattern, unless a
// caller supplies another).
using LabelPatternCompiler = std::expected<LabelPattern, std::string> (*)(std::string_view);

// A remote grant's pattern over the whole page address. Errors read "invalid URL pattern ...".
std::expected<GlobPattern, std::string> new_url_pattern(std::string_view text);

}  // namespace transom
