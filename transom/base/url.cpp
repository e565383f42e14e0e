/*
 * Parses an absolute URL text into a Url: the scheme, then an authority (credentials, host, port)
 * for file, special or "//" inputs, then the path as segments or as one opaque text, then the
 * query and fragment, each percent-encoded with its own set. parse_host turns a host into a
 * bracketed IPv6 text, a dotted IPv4 text, a lowercased ASCII domain or, for non-special schemes,
 * an encoded opaque host. serialize() rebuilds serialized_ from the fields; parse_url and
 * clear_credentials call it after their last change. Text without a scheme fails, since no base
 * URL is given.
 */
#include "transom/url.hpp"

#include <algorithm>
#include <array>

#include "transom/percent.hpp"
#include "transom/utf8.hpp"

namespace transom {
namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Relies on hex_value giving a negative number for any non-hex character.
bool is_hex(char c) { return hex_value(c) >= 0; }
// ASCII-only: bytes outside 'A'..'Z', including every byte of a UTF-8 sequence, come back
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// These are the ports a URL of that scheme drops when written explicitly (see parse_url's port
// step) and that port_or_default supplies. "file" is special yet has none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// In special schemes a backslash acts as a slash, any run of slashes before the authority is
// skipped, the host is parsed as a domain or IPv4 address, and the path always has at least one
// segment.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets: a byte is encoded when it is a C0 control, DEL, non-ASCII, or listed here.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };
// Every set includes bytes below 0x20 and from 0x7F up, so the bytes of any non-ASCII character
// are always encoded; C0 adds nothing else. For example, a space in a query is percent-encoded,
// while "'" is encoded only in a special URL's query.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c >= 0x7F) return true;
  auto any = [c](std::string_view list) { return list.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return any(" \"<>`");
    case Set::Query: return any(" \"#<>");
    case Set::SpecialQuery: return any(" \"#<>'");
    case Set::Path: return any(" \"#<>`?{}");
    case Set::Userinfo: return any(" \"#<>`?{}/:;=@[\\]^|");
  }
  return false;
}
void encode_into(std::string& out, std::string_view in, Set set) {
  percent_encode_into(out, in, [set](unsigned char c) { return in_set(c, set); });
}
std::string encode(std::string_view in, Set set) {
  std::string out;
  encode_into(out, in, set);
  return out;
}

// ---- hosts ----------------------------------------------------------------------------------

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", fails. "0x" alone leaves nothing to read and gives 0; "010" is
  // octal 8, and "0" alone is decimal 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    // Clamping keeps v from wrapping on long digit runs. The clamped value is above 255 and above
    // the largest limit parse_ipv4 uses (2^32), so the part still fails.
    if (v > 0xFFFFFFFFull * 16) v = 0xFFFFFFFFull * 16;  // large enough to fail every range test
  }
  return v;
}

// The host split at every dot.
std::vector<std::string_view> split_dots(std::string_view host) {
  // Never empty: "" gives one empty part, and "a.b." gives "a", "b" and an empty last part, so
  // callers may call back() without a check.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a special host goes to parse_ipv4. One trailing dot is ignored; then the last
// label must be all decimal digits, or "0x" followed only by hex digits. "foo.0x1f" qualifies, as
// does "foo.1", which parse_ipv4 then refuses because "foo" is not a number. "." alone does not
// qualify.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // Only one trailing dot is dropped; any other empty part fails in ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Fail("invalid IPv4 address");
  // With 1 to 4 parts the shift runs from 32 down to 8, so the 64-bit value never overflows.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail("invalid IPv4 address");
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(v));
}

// Parses the text between the brackets into eight 16-bit pieces. compress records the piece index
// right after a "::", the pieces read after it are moved to the end, and a dotted IPv4 tail fills
// the last two pieces. The result is the bracketed canonical form.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const auto fail = Fail("invalid IPv6 address");
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0, n = in.size();
  // A leading ':' must be part of "::"; a lone one fails. This step sets both piece and compress
  // to 1.
  if (p < n && in[p] == ':') {
    if (p + 1 >= n || in[p + 1] != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return fail;
    // A ':' here follows the ':' consumed after the previous piece, so together they form a "::",
    // and a second "::" fails. For "1::2", a[0] gets 1, compress becomes 2, and "2" lands in a[2]
    // before the move.
    if (in[p] == ':') {
      if (compress != -1) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece: "12345" stops after four digits and then fails on the '5'
    // below.
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    // A '.' after digits means the piece just read was the first IPv4 octet. p steps back to its
    // start and the octets are read as decimal, two per piece, which is why at most six pieces may
    // come before them.
    if (p < n && in[p] == '.') {
      if (length == 0) return fail;
      p -= length;
      if (piece > 6) return fail;
      int seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (seen > 0) {
          // After the first octet, each octet must follow a '.', and any text after the fourth
          // fails.
          if (in[p] == '.' && seen < 4) ++p;
          else return fail;
        }
        if (p >= n || !is_digit(in[p])) return fail;
        while (p < n && is_digit(in[p])) {
          int d = in[p] - '0';
          if (ipv4_piece == -1) ipv4_piece = d;
          else if (ipv4_piece == 0) return fail;
          else ipv4_piece = ipv4_piece * 10 + d;
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++seen;
        // Two octets fill one piece: "1.2" gives 0x0102.
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail;
      break;
    }
    // A ':' after a piece must be followed by more text: "1:" fails.
    if (p < n && in[p] == ':') {
      ++p;
      if (p >= n) return fail;
    } else if (p < n) {
      return fail;
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1 and the test is strict, so a lone zero piece stays "0" and the first of
  // equal runs wins: 1,0,0,2,0,0,0,3 compresses the run at index 4, giving "1:0:0:2::3".
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  static constexpr char digits[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // The piece before the run has already written its ':', so one more gives "::", and a run at
    // index 0 writes both. A run reaching the end leaves the text ending in "::", as in "[1::]".
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = a[i];
    // Lowercase hex without leading zeros; the do-while writes "0" for a zero piece.
    do { h.insert(h.begin(), digits[v & 15]); v >>= 4; } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone and a missing ']' fail. "[]" reaches parse_ipv6 with an empty text, which fails
    // because all eight pieces are missing.
    if (input.size() < 2 || input.back() != ']') return Fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // The length 17 is given so the list includes the NUL byte, which would otherwise end the
    // literal.
    for (char c : input)
      if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos)
        return Fail("invalid domain character");
    return encode(input, Set::C0);
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return Fail("invalid UTF-8 in URL");
  for (char& c : domain) {
    // Non-ASCII text passes the UTF-8 check and is refused here, so only ASCII domains are kept.
    if (static_cast<unsigned char>(c) >= 0x80) return Fail("international domain names are not supported");
    c = lower(c);
  }
  if (domain.empty()) return Fail("empty host");
  for (char c : domain) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return Fail("invalid domain character");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Case-insensitive on the encoded dot, so ".%2E" and "%2E%2e" both count. A two-byte segment
// counts only when it is ".." itself.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string t;
  for (char c : s) t += lower(c);
  return t == ".%2e" || t == "%2e." || t == "%2e%2e";
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme_); }

// port_ holds only a port that differs from the scheme's default, so the default is filled in
// here.
std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

// Each segment is written after a '/': {"a", ""} gives "/a/", and no segments give an empty path.
std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string s;
  for (const auto& seg : segments_) s += "/" + seg;
  return s;
}

// serialize keeps serialized_ in step with the cleared fields.
void Url::clear_credentials() {
  username_.clear();
  password_.clear();
  serialize();
}

void Url::serialize() {
  std::string s = scheme_ + ":";
  if (host_) {
    s += "//";
    if (!username_.empty() || !password_.empty()) {
      s += username_;
      if (!password_.empty()) s += ":" + password_;
      s += "@";
    }
    s += *host_;
    if (port_) s += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
    s += "/.";
  }
  s += path();
  if (query_) s += "?" + *query_;
  if (fragment_) s += "#" + *fragment_;
  serialized_ = std::move(s);
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // The UTF-8 check runs on the untrimmed text, so an ill-formed byte anywhere fails.
  if (!is_valid_utf8(text)) return Fail("invalid UTF-8 in URL");
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t p = 0, n = input.size();
  // A relative reference such as "//h/x" or "/x" fails here, since there is no base to resolve it
  // against.
  if (n == 0 || !is_alpha(input[0])) return Fail("relative URL without a base");
  while (p < n && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' || input[p] == '.'))
    ++p;
  if (p >= n || input[p] != ':') return Fail("relative URL without a base");
  // The scheme is lowercased, so "HTTP:" becomes "http" and counts as special.
  for (std::size_t i = 0; i < p; ++i) url.scheme_ += lower(input[i]);
  ++p;
  const bool special = special_scheme(url.scheme_);
  const bool file = url.scheme_ == "file";
  // A backslash separates only in special URLs.
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // The authority, when there is one.
  bool authority = false;
  if (file) {
    if (p < n && is_slash(input[p]) && p + 1 < n && is_slash(input[p + 1])) {
      p += 2;
      std::size_t end = p;
      while (end < n && !is_slash(input[end]) && input[end] != '?' && input[end] != '#') ++end;
      std::string_view buffer(input.data() + p, end - p);
      bool drive = buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
      if (drive) {
        url.host_ = "";
      } else {
        if (buffer.empty()) {
          url.host_ = "";
        } else {
          auto host = parse_host(buffer, true);
          if (!host) return Fail(host.error());
          url.host_ = *host == "localhost" ? std::string() : *host;
        }
        p = end;
      }
    } else {
      url.host_ = "";
    }
  } else if (special) {
    while (p < n && is_slash(input[p])) ++p;
    authority = true;
  } else if (p + 1 < n && input[p] == '/' && input[p + 1] == '/') {
    p += 2;
    authority = true;
  }

  if (authority) {
    std::size_t end = p;
    while (end < n && !is_slash(input[end]) && input[end] != '?' && input[end] != '#') ++end;
    std::string_view auth(input.data() + p, end - p);
    // Credentials are split at the last '@': "a@b@h" gives the user "a@b", stored encoded as
    // "a%40b". The password starts after the first ':' of the credentials.
    std::size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view cred = auth.substr(0, at);
      std::size_t colon = cred.find(':');
      url.username_ = encode(cred.substr(0, colon), Set::Userinfo);
      if (colon != std::string_view::npos) url.password_ = encode(cred.substr(colon + 1), Set::Userinfo);
      auth = auth.substr(at + 1);
      if (auth.empty()) return Fail("empty host");
    }
    // The port starts at the last ":" that is not inside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // The loop stops at the first ':' outside brackets, so an IPv6 host's colons are passed over:
    // "[::1]:8080" gives the port "8080".
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') in_brackets = true;
      else if (auth[i] == ']') in_brackets = false;
      else if (auth[i] == ':' && !in_brackets) { colon = i; break; }
    }
    std::string_view host_text = auth.substr(0, colon);
    if (host_text.empty() && special) return Fail("empty host");
    if (colon != std::string_view::npos) {
      std::string_view port_text = auth.substr(colon + 1);
      // A port without a host fails even for non-special schemes.
      if (host_text.empty()) return Fail("empty host");
      // An empty port, as in "h:", leaves no port.
      if (!port_text.empty()) {
        std::uint32_t v = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return Fail("invalid port number");
          v = v * 10 + static_cast<std::uint32_t>(c - '0');
          // The check runs per digit, so v stays far below the 32-bit range however long the text
          // is.
          if (v > 65535) return Fail("invalid port number");
        }
        if (default_port(url.scheme_) != v) url.port_ = static_cast<std::uint16_t>(v);
      }
    }
    if (host_text.empty()) {
      url.host_ = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return Fail(host.error());
      url.host_ = std::move(*host);
    }
    p = end;
  }

  // The path.
  std::size_t path_end = p;
  while (path_end < n && input[path_end] != '?' && input[path_end] != '#') ++path_end;
  std::string_view path(input.data() + p, path_end - p);
  // A non-special URL with no authority and no leading '/' keeps the rest as one opaque path:
  // "mailto:a@b" keeps "a@b".
  if (!special && !url.host_ && (path.empty() || path.front() != '/')) {
    url.opaque_path_ = true;
    url.opaque_ = encode(path, Set::C0);
  } else {
    // The first "/" only starts the path. A special URL always has at least one segment.
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    bool has_segments = special || p < path_end;
    if (has_segments) {
      std::size_t start = 0;
      while (true) {
        std::size_t end = start;
        while (end < path.size() && !is_slash(path[end])) ++end;
        std::string_view seg = path.substr(start, end - start);
        bool last = end >= path.size();
        // ".." drops the last segment, except a file URL's lone drive letter such as "C:". A final
        // "." or ".." adds an empty segment so the path keeps its trailing '/': "/a/b/.." gives
        // "/a/".
        if (double_dot(seg)) {
          if (!url.segments_.empty() &&
              !(file && url.segments_.size() == 1 && url.segments_[0].size() == 2 && is_alpha(url.segments_[0][0]) &&
                url.segments_[0][1] == ':'))
            url.segments_.pop_back();
          if (last) url.segments_.emplace_back();
        } else if (single_dot(seg)) {
          if (last) url.segments_.emplace_back();
        } else {
          std::string s = encode(seg, Set::Path);
          // Only the first segment of a file path turns "C|" into "C:".
          if (file && url.segments_.empty() && s.size() == 2 && is_alpha(s[0]) && s[1] == '|') s[1] = ':';
          url.segments_.push_back(std::move(s));
        }
        if (last) break;
        start = end + 1;
      }
    }
  }
  p = path_end;
  if (p < n && input[p] == '?') {
    std::size_t end = input.find('#', p);
    if (end == std::string::npos) end = n;
    // The query runs up to the first '#'; a special URL's query also encodes "'".
    url.query_ = encode(std::string_view(input).substr(p + 1, end - p - 1), special ? Set::SpecialQuery : Set::Query);
    p = end;
  }
  if (p < n && input[p] == '#') url.fragment_ = encode(std::string_view(input).substr(p + 1), Set::Fragment);
  // serialized_ is built once all fields are set.
  url.serialize();
  return url;
}

}  // namespace transom
