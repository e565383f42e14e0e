/*
 * Parses JSON through nlohmann's SAX interface with a handler that builds the document itself, so
 * that it can refuse duplicate keys, integers beyond 64 bits, excess nesting, byte-order marks and
 * NUL bytes. A CountingIterator feeds the lexer and writes each advance into a cursor that the
 * builder reads, which gives faults found in callbacks a byte offset. The builder's frame stack
 * gives those faults a JSON Pointer. parse runs the pre-checks, drives sax_parse and turns the
 * recorded fault into a line and column with locate.
 */
#include "transom/strict_json.hpp"

#include <iterator>
#include <memory>
#include <unordered_set>
#include <vector>

namespace transom {
namespace {

// A pointer that tells the reader how far nlohmann's lexer has read: the faults found in SAX
// callbacks have no position of their own.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The current read position; cursor points at a variable shared with the builder.
  const char* p = nullptr;
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  // Every advance publishes the new position, so the shared cursor always equals the number of
  // bytes consumed.
  CountingIterator& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Only positions are compared, so first and last meet once the lexer reaches the end.
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// JSON Pointer escaping: "~" becomes "~0" and "/" becomes "~1", so "a/b" becomes "a~1b".
std::string escape_pointer_token(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// nlohmann's message without its "[json.exception...] parse error at line L, column C: " frame.
std::string bare_parse_message(std::string_view what) {
  std::size_t at = what.find("parse error");
  if (at != std::string_view::npos) {
    std::size_t colon = what.find(": ", at);
    if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
  }
  // Without a "parse error" part, everything up to the first "] " is dropped; failing that, the
  // text is kept whole.
  std::size_t close = what.find("] ");
  if (close != std::string_view::npos) return std::string(what.substr(close + 2));
  return std::string(what);
}

// Each callback returns false to stop sax_parse at the first fault, after recording that fault in
// error_.
template <class Json>
class StrictDomBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictDomBuilder(const JsonReadOptions& o, const char* begin, const char** cursor)
      : options_(o), begin_(begin), cursor_(cursor) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  // nlohmann hands an integer too large for 64 bits to this callback as a float, together with its
  // source text; text with no ".", "e" or "E" was written as an integer, as in
  // 18446744073709551616.
  bool number_float(number_float_t v, const string_t& text) {
    if (options_.refuse_inexact_integers && text.find_first_of(".eE") == string_t::npos)
      return fail(JsonReadError::Kind::InexactInteger, "integer " + text + " does not fit 64 bits");
    return value(Json(v));
  }
  bool string(string_t& v) { return value(Json(std::move(v))); }
  bool binary(binary_t&) { return fail(JsonReadError::Kind::Syntax, "binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    // keys belongs to one object, so the same name in sibling objects is not a duplicate.
    if (options_.refuse_duplicate_keys && !f.keys.insert(k).second)
      return fail(JsonReadError::Kind::DuplicateKey, "duplicate key \"" + k + "\"");
    f.key = std::move(k);
    return true;
  }

  // The offset here comes from nlohmann, not from the cursor.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_.kind = JsonReadError::Kind::Syntax;
    error_.what = bare_parse_message(ex.what());
    error_.offset = position;
    error_.pointer = pointer();
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  JsonReadError take_error() { return std::move(error_); }
  Json take_root() { return std::move(root_); }

 private:
  // node points into the tree under construction; keys holds the names seen in an object; key is
  // the name waiting for its value; index counts the array elements placed so far.
  struct Frame {
    Json* node = nullptr;
    std::unordered_set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };

  // Stores a value where the reader stands and returns where it went.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.node->is_array()) {
      auto& arr = f.node->template get_ref<typename Json::array_t&>();
      arr.push_back(std::move(v));
      // After the push, index is one past the new element, which pointer() allows for by using
      // index - 1.
      ++f.index;
      return &arr.back();
    }
    auto& obj = f.node->template get_ref<typename Json::object_t&>();
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      if (options_.refuse_duplicate_keys || options_.keep_duplicate_keys) {
        // Names are known to be new, or repeats are wanted: append without the linear search of
        // ordered_map.
        using Base = std::vector<std::pair<const std::string, Json>>;
        // ordered_map derives from a vector of pairs, so binding to that base lets the value be
        // appended directly.
        Base& items = obj;
        items.emplace_back(f.key, std::move(v));
        return &items.back().second;
      }
    }
    // Otherwise a repeated name overwrites the earlier value, and the last value wins.
    Json& slot = obj[f.key];
    slot = std::move(v);
    return &slot;
  }

  bool value(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // stack_.size() is the current depth: with max_depth 2, "[[1]]" parses and "[[[1]]]" fails at
    // the third "[".
    if (stack_.size() + 1 > options_.max_depth) {
      bool ok = fail(JsonReadError::Kind::TooDeep,
                     "nesting deeper than " + std::to_string(options_.max_depth) + " levels");
      // Name the place of the container that goes too deep.
      const Frame& f = stack_.back();
      error_.pointer += "/" + (f.node->is_array() ? std::to_string(f.index) : escape_pointer_token(f.key));
      return ok;
    }
    Json* node = place(std::move(container));
    stack_.push_back(Frame{node, {}, {}, 0});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Walks every open frame except the innermost and names the slot that each next container sits
  // in, so a fault inside the inner object of {"a":[1,{"b":...}]} gives "/a/1".
  std::string pointer() const {
    std::string p;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      p += "/";
      p += f.node->is_array() ? std::to_string(f.index - 1) : escape_pointer_token(f.key);
    }
    return p;
  }

  bool fail(JsonReadError::Kind kind, std::string what) {
    error_.kind = kind;
    error_.what = std::move(what);
    // The number of bytes the lexer has consumed when the callback fires.
    error_.offset = static_cast<std::size_t>(*cursor_ - begin_);
    error_.pointer = pointer();
    failed_ = true;
    return false;
  }

  const JsonReadOptions& options_;
  const char* begin_;
  const char** cursor_;
  std::vector<Frame> stack_;
  Json root_;
  JsonReadError error_;
  bool failed_ = false;
};

void locate(JsonReadError& e, std::string_view text) {
  // Line and column of the last byte read.
  std::size_t last = e.offset == 0 ? 0 : std::min(e.offset, text.size()) - 1;
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < last && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  e.line = line;
  e.column = column;
}

template <class Json>
std::expected<Json, JsonReadError> parse(std::string_view text, const JsonReadOptions& options) {
  if (!options.allow_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    JsonReadError e;
    e.kind = JsonReadError::Kind::Bom;
    e.what = "byte-order mark before the value";
    return std::unexpected(std::move(e));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0<html>" would read as
  // "{}". No JSON text holds one (a string must escape it, and it is no blank), so any is a fault.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    JsonReadError e;
    e.kind = JsonReadError::Kind::Syntax;
    e.what = "NUL byte";
    // One past the NUL, so that locate points at the NUL itself.
    e.offset = nul + 1;
    locate(e, text);
    return std::unexpected(std::move(e));
  }
  const char* cursor = text.data();
  StrictDomBuilder<Json> builder(options, text.data(), &cursor);
  CountingIterator first{text.data(), &cursor};
  CountingIterator last{text.data() + text.size(), &cursor};
  // strict is true, so any text after the value is an error, and comments are not allowed.
  bool ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true, false);
  if (!ok || builder.failed()) {
    JsonReadError e = builder.take_error();
    // A stop for which the builder recorded no fault gets this generic text.
    if (!builder.failed()) e.what = "not a JSON value";
    locate(e, text);
    return std::unexpected(std::move(e));
  }
  return builder.take_root();
}

}  // namespace

std::string JsonReadError::message() const {
  return what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::expected<nlohmann::json, JsonReadError> parse_strict_json(std::string_view text, const JsonReadOptions& options) {
  return parse<nlohmann::json>(text, options);
}

// Same rules, but keys keep their order of appearance.
std::expected<nlohmann::ordered_json, JsonReadError> parse_strict_ordered_json(std::string_view text,
                                                                              const JsonReadOptions& options) {
  return parse<nlohmann::ordered_json>(text, options);
}

}  // namespace transom
