#pragma once
// Strict JSON reading (RFC 8259) on top of nlohmann's SAX parser.
//
// Beyond what nlohmann's own parser checks (grammar, UTF-8 and escapes in strings, nothing but
// blanks, tabs, line feeds and carriage returns after the value, no comments), it refuses:
//   - a member name given twice in one object (nlohmann would keep the last one);
//   - nesting deeper than a limit;
//   - a byte-order mark (nlohmann would skip it), unless allowed;
//   - optionally, integers that do not fit 64 bits (nlohmann would turn them into floats).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace transom {

struct JsonReadOptions {
  // Arrays and objects may nest this many levels; one more fails.
  std::size_t max_depth = 128;
  bool refuse_duplicate_keys = true;
  // Ordered reading with refuse_duplicate_keys off: a repeated name is kept as often as it is
  // given, in document order, for a reader that decides itself which repeats matter (otherwise
  // the last one wins).
  bool keep_duplicate_keys = false;
  bool allow_bom = false;
  bool refuse_inexact_integers = false;
};

struct JsonReadError {
  enum class Kind {
    Syntax,         // not JSON at all (nlohmann's parse error)
    TooDeep,        // nesting beyond max_depth
    DuplicateKey,   // a member name given twice
    Bom,            // a leading byte-order mark
    InexactInteger  // an integer that does not fit 64 bits
  };
  Kind kind = Kind::Syntax;
  std::string what;       // the fault, without position
  std::size_t offset = 0; // bytes read when the fault was found
  std::size_t line = 1;   // from 1
  std::size_t column = 1; // from 1, in bytes
  std::string pointer;    // JSON pointer of the object or array being read ("" for the top)

  // "<what> at line L, column C"
  std::string message() const;
};

std::expected<nlohmann::json, JsonReadError> parse_strict_json(std::string_view text, const JsonReadOptions& options = {});
// The same, keeping the members of each object in document order.
std::expected<nlohmann::ordered_json, JsonReadError> parse_strict_ordered_json(std::string_view text,
                                                                              const JsonReadOptions& options = {});

}  // namespace transom
