/*
 * Reads and writes the window placement file, and tests a remembered rectangle against the
 * monitors. Parsing runs the JSON library's SAX interface through Reader, a small state machine
 * that fills one PlacementEntry at a time and stops at the first fault, keeping only that fault's
 * message; nothing from a partly read file is returned. kMembers fixes the member names, their
 * order in an array entry and their order in the written form, and assign maps indices to fields
 * in that same order, so the three must change together. Writing builds the text by hand, so its
 * layout stays exact.
 */
#include "placement_file.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace transom::window_state {
namespace {

// The index of a name here serves as its bit in the seen mask, its position in an array entry, and
// the index that assign and bad_member switch on: 0-1 sizes, 2-5 positions, 6-9 flags.
constexpr std::array<std::string_view, 10> kMembers = {"width",  "height",    "x",       "y",         "prev_x",
                                                       "prev_y", "maximized", "visible", "decorated", "fullscreen"};
// Ten low bits set, (1 << 10) - 1 = 1023: the value seen_ must equal when an object entry closes.
constexpr unsigned kAllMembers = (1u << kMembers.size()) - 1;

// A linear search over the ten names; -1 for any other name, which the reader turns into kUnknown.
int member_index(std::string_view name) {
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (kMembers[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// One scalar value as the JSON reader reports it.
struct Scalar {
  // Only the field that matches kind is set; the reader fills it by aggregate order, so {Signed,
  // v} sets i and {Unsigned, 0, v} sets u.
  enum class Kind { Null, Bool, Signed, Unsigned, Float, String } kind;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  bool b = false;
};

// Stores `v` as member `index` of `e`; false when it has the wrong type or is out of range.
bool assign(PlacementEntry& e, int index, const Scalar& v) {
  using K = Scalar::Kind;
  // The JSON reader reports a non-negative integer as unsigned, so a valid size arrives as
  // Unsigned; a negative one comes as Signed and is refused, as is 4294967296 or more.
  if (index <= 1) {  // width, height
    if (v.kind != K::Unsigned || v.u > std::numeric_limits<std::uint32_t>::max()) return false;
    (index == 0 ? e.width : e.height) = static_cast<std::uint32_t>(v.u);
    return true;
  }
  if (index <= 5) {  // x, y, prev_x, prev_y
    std::int64_t n;
    if (v.kind == K::Signed) {
      n = v.i;
    } else if (v.kind == K::Unsigned && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      n = static_cast<std::int64_t>(v.u);
    } else {
      return false;
    }
    // A Signed value is still 64 bits wide, so -3000000000 passes the kind test and is refused
    // only by this range check.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return false;
    std::int32_t* fields[] = {&e.x, &e.y, &e.prev_x, &e.prev_y};
    *fields[index - 2] = static_cast<std::int32_t>(n);
    return true;
  }
  // Indices 6-9 are the flags; an integer such as 1 is not accepted in place of true.
  if (v.kind != K::Bool) return false;
  bool* flags[] = {&e.maximized, &e.visible, &e.decorated, &e.fullscreen};
  *flags[index - 6] = v.b;
  return true;
}

// Callbacks arrive in document order, and returning false from any of them stops the parse. state_
// is Start before the outer brace, Top between entries, EntryExpected after a label, EntryObject
// or EntryArray inside an entry, and Done after the closing brace.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Holds complete entries only: an entry is inserted when its closing brace or bracket passes all
  // checks.
  PlacementMap entries;
  // Holds the first fault's message; fail and parse_error drop any later ones.
  std::string error;

  bool null() override { return scalar({Scalar::Kind::Null}); }
  bool boolean(bool b) override { return scalar({Scalar::Kind::Bool, 0, 0, b}); }
  bool number_integer(number_integer_t v) override { return scalar({Scalar::Kind::Signed, v}); }
  bool number_unsigned(number_unsigned_t v) override { return scalar({Scalar::Kind::Unsigned, 0, v}); }
  bool number_float(number_float_t, const string_t&) override { return scalar({Scalar::Kind::Float}); }
  bool string(string_t&) override { return scalar({Scalar::Kind::String}); }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // At Top a key names an entry; inside an entry it names a member. Keys within a skipped value
  // are ignored, and an unknown member may repeat, because only known members set bits in seen_.
  bool key(string_t& k) override {
    if (state_ == State::Top) {
      label_ = k;
      state_ = State::EntryExpected;
      return true;
    }
    if (skip_depth_ > 0) return true;
    member_ = member_index(k);
    if (member_ < 0) {
      member_ = kUnknown;
      return true;
    }
    if (seen_ & (1u << member_)) return fail("\"" + label_ + "\": member \"" + k + "\" occurs twice");
    return true;
  }

  // The library's own syntax errors land here, such as text after the top object under strict
  // parsing; a fault that fail already recorded is kept instead.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class State { Start, Top, EntryExpected, EntryObject, EntryArray, Done };
  // kUnknown marks a skipped member whose value may still be a container; kNone means that no
  // member awaits its value.
  static constexpr int kUnknown = -2;
  static constexpr int kNone = -1;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  bool scalar(const Scalar& v) {
    switch (state_) {
      case State::EntryObject:
        // An unknown member's scalar value ends the skip at once. Inside a skipped container
        // skip_depth_ stays, and member_ is reset only when that container closes.
        if (skip_depth_ > 0 || member_ == kUnknown) {
          if (skip_depth_ == 0) member_ = kNone;
          return true;
        }
        if (!assign(entry_, member_, v)) return bad_member(member_);
        seen_ |= 1u << member_;
        member_ = kNone;
        return true;
      case State::EntryArray:
        // The eleventh value of an array entry is refused before assign, whose indices go no
        // higher than 9.
        if (index_ >= static_cast<int>(kMembers.size())) return fail("\"" + label_ + "\": more than ten values");
        if (!assign(entry_, index_, v)) return bad_member(index_);
        ++index_;
        return true;
      case State::EntryExpected:
        return fail("\"" + label_ + "\": an entry must be an object or an array");
      default:
        return fail("the top level must be an object");
    }
  }

  bool bad_member(int index) {
    static constexpr std::array<std::string_view, 3> kinds = {"an integer from 0 to 4294967295",
                                                              "an integer from -2147483648 to 2147483647", "a boolean"};
    // Picks the expected kind by the same index ranges that assign uses; for example, index 3
    // ("y") gets the signed-range wording.
    auto kind = kinds[index <= 1 ? 0 : index <= 5 ? 1 : 2];
    return fail("\"" + label_ + "\": \"" + std::string(kMembers[static_cast<std::size_t>(index)]) + "\" must be " +
                std::string(kind));
  }

  // Containers may nest only at the top level and inside an unknown member; a known member's value
  // or an array element that is itself a container is refused as the wrong type.
  bool open(bool object) {
    switch (state_) {
      case State::Start:
        if (!object) return fail("the top level must be an object");
        state_ = State::Top;
        return true;
      case State::EntryExpected:
        // Each entry starts from a default PlacementEntry with its counters cleared, so nothing
        // carries over from the previous entry.
        entry_ = {};
        seen_ = 0;
        index_ = 0;
        member_ = kNone;
        state_ = object ? State::EntryObject : State::EntryArray;
        return true;
      case State::EntryObject:
        if (skip_depth_ > 0 || member_ == kUnknown) {
          ++skip_depth_;
          return true;
        }
        return bad_member(member_);
      case State::EntryArray:
        if (index_ >= static_cast<int>(kMembers.size())) return fail("\"" + label_ + "\": more than ten values");
        return bad_member(index_);
      default:
        return fail("unexpected value");
    }
  }

  bool close() {
    switch (state_) {
      case State::Top:
        state_ = State::Done;
        return true;
      case State::EntryObject:
        // Closing a skipped container lowers the depth; at zero the unknown member is finished.
        if (skip_depth_ > 0) {
          if (--skip_depth_ == 0) member_ = kNone;
          return true;
        }
        // Names the first missing member in kMembers order: an object that lacks both "y" and
        // "visible" reports "y".
        if (seen_ != kAllMembers) {
          for (std::size_t i = 0; i < kMembers.size(); ++i) {
            if (!(seen_ & (1u << i))) return fail("\"" + label_ + "\": member \"" + std::string(kMembers[i]) + "\" is missing");
          }
        }
        break;
      case State::EntryArray:
        if (index_ != static_cast<int>(kMembers.size())) return fail("\"" + label_ + "\": an array entry needs ten values");
        break;
      default:
        return fail("unexpected end");
    }
    entries.insert_or_assign(label_, entry_);  // a label given twice: the later entry holds
    state_ = State::Top;
    return true;
  }

  State state_ = State::Start;
  std::string label_;
  PlacementEntry entry_;
  unsigned seen_ = 0;
  int member_ = kNone;
  int index_ = 0;
  int skip_depth_ = 0;
};

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::expected<PlacementMap, std::string> parse_placement_file(std::string_view text) {
  // The JSON reader would pass over a byte-order mark; the file has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("the file starts with a byte-order mark");
  Reader reader;
  // Strict mode makes any non-whitespace text after the top object a parse error, and comments are
  // not accepted.
  bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  // Falls back to a generic message when no callback recorded one.
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  return std::move(reader.entries);
}

// Entries come out in the map's key order, so the text depends only on the contents and not on the
// order of insertion.
std::string serialize_placement_file(const PlacementMap& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{\n";
  bool first_entry = true;
  for (const auto& [label, e] : entries) {
    if (!first_entry) out += ",\n";
    first_entry = false;
    out += "  ";
    append_json_string(out, label);
    out += ": {\n";
    // to_string keeps the sign of a position, e.g. -8, which the parser reads back as Signed.
    const std::array<std::string, 10> values = {
        std::to_string(e.width),  std::to_string(e.height),         std::to_string(e.x),
        std::to_string(e.y),      std::to_string(e.prev_x),         std::to_string(e.prev_y),
        e.maximized ? "true" : "false", e.visible ? "true" : "false", e.decorated ? "true" : "false",
        e.fullscreen ? "true" : "false"};
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      out += "    \"";
      out += kMembers[i];
      out += "\": ";
      out += values[i];
      out += i + 1 < kMembers.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

// Each coordinate is widened to 64 bits before any addition, so x = 2147483647 with width
// 4294967295 cannot overflow.
bool placement_on_monitors(const PlacementEntry& e, std::span<const MonitorInfo> monitors) {
  const std::int64_t left = e.x, top = e.y;
  // right and bottom lie one past the rectangle: x 100 with width 800 gives right 900, and that
  // corner counts only if it too falls inside a monitor.
  const std::int64_t right = left + e.width, bottom = top + e.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& m : monitors) {
    const std::int64_t mx = m.position.x, my = m.position.y;
    const std::int64_t mr = mx + m.size.width, mb = my + m.size.height;
    for (const auto& [cx, cy] : corners) {
      // A half-open test: for a monitor at 0,0 sized 1920 by 1080, a corner at x 1919 is on it and
      // one at x 1920 is not. An empty monitor list gives false.
      if (cx >= mx && cx < mr && cy >= my && cy < mb) return true;
    }
  }
  return false;
}

}  // namespace transom::window_state
