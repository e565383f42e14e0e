/*
 * Parses, prints and orders semantic versions of the form major.minor.patch with optional
 * pre-release and build metadata. parse_version splits the text at the first "+" and then at the
 * first "-", reads three numeric fields and hands the remaining pieces to parse_identifiers. The
 * comparison helpers order the identifier lists, which SemanticVersion::operator<=> consults after
 * the numbers.
 */
#include "transom/semver.hpp"

#include <algorithm>
#include <charconv>

namespace transom {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Compares two texts of digits only by numeric value, however long they are.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Leading zeros are dropped but one digit is kept, so "007" and "7" compare equal and the longer
  // remaining text is larger, with no limit on length.
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

// Plain byte order, so uppercase sorts before lowercase: "Beta" < "alpha".
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two empty lists compare equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above some
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // A numeric identifier ranks below any alphanumeric one, so "1" < "a".
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) c = compare_numeric(a[i], b[i]);
    else if (an) c = std::strong_ordering::less;
    else if (bn) c = std::strong_ordering::greater;
    else c = compare_bytes(a[i], b[i]);
    if (c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_numeric(a[i], b[i]);
      if (c == 0) c = a[i].size() <=> b[i].size();  // 1 ranks below 01
    } else if (an) {
      c = std::strong_ordering::less;
    } else if (bn) {
      c = std::strong_ordering::greater;
    } else {
      c = compare_bytes(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();  // none, or a proper prefix, ranks below
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return std::unexpected(std::string("empty ") + what + " version number");
  if (!all_digits(s)) return std::unexpected(std::string("unexpected character in ") + what + " version number");
  // A lone "0" is accepted and "01" is not.
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports values above 18446744073709551615 as out of range, and those land here.
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected(std::string("value of ") + what + " version number exceeds 64 bits");
  return v;
}

// Splits on every dot; an empty segment, as in "a..b" or after a trailing dot, is an error.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return std::unexpected(std::string("unexpected character in ") + what + " identifier " + quoted(id));
    // Only pre-release numbers forbid leading zeros; build metadata keeps "001" as written.
    if (pre && id.size() > 1 && id.front() == '0' && all_digits(id))
      return std::unexpected(std::string("invalid leading zero in pre-release identifier ") + quoted(id));
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Build metadata breaks ties last, so "1.0.0+a" orders below "1.0.0+b" instead of equal to it.
std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  if (auto c = compare_pre(pre, o.pre); c != 0) return c;
  return compare_build(build, o.build);
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

// Removes every leading lowercase "v": "vv1.2.3" becomes "1.2.3", while "V1.2.3" is unchanged.
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
  // The core ends at the first "-" or "+"; the pre-release ends at the first "+".
  std::size_t plus = text.find('+');
  std::string_view before_build = text.substr(0, plus);
  // The dash is searched for only before the "+", so "1.0.0+a-b" has no pre-release and its build
  // metadata is ["a-b"].
  std::size_t dash = before_build.find('-');
  std::string_view core = before_build.substr(0, dash);

  SemanticVersion v;
  const char* names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    // The message names the field that is missing: "1" fails while parsing the minor number.
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]) +
                             " version number in " + quoted(text));
    std::string_view part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    auto n = parse_number(part, names[i]);
    if (!n) return std::unexpected(n.error() + " in " + quoted(text));
    *fields[i] = *n;
    start = dot + 1;
  }
  // "1.0.0-" reaches parse_identifiers with empty text and fails as an empty segment.
  if (dash != std::string_view::npos) {
    auto ids = parse_identifiers(before_build.substr(dash + 1), true);
    if (!ids) return std::unexpected(ids.error() + " in " + quoted(text));
    v.pre = std::move(*ids);
  }
  if (plus != std::string_view::npos) {
    auto ids = parse_identifiers(text.substr(plus + 1), false);
    if (!ids) return std::unexpected(ids.error() + " in " + quoted(text));
    v.build = std::move(*ids);
  }
  return v;
}

}  // namespace transom
