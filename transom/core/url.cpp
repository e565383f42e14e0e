/*
 * Parses absolute URL text into a Url and writes it back as text. parse_url first rejects bad
 * characters and a bad scheme, then cuts the fragment and then the query off the end before it
 * reads the authority and path. origin and str rebuild text from the parsed fields. Only http and
 * https get the empty-host check, a lowercased host and "/" for an empty path. A port equal to the
 * scheme's default is dropped while parsing, so neither output writes it.
 */
#include "transom/url.hpp"

#include <algorithm>
#include <cctype>

namespace transom {
namespace {

// These are the characters allowed anywhere in a scheme; the caller checks separately that the
// first one is a letter.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Each byte goes through unsigned char so that bytes above 0x7f never reach tolower as negative
// values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A scheme without an entry here keeps any explicit port it was given.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::str() const {
  std::string out = scheme + ":";
  if (!host.empty() || scheme == "http" || scheme == "https" || scheme == "file") {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // A space, tab, any other control byte or DEL rejects the whole text; bytes above 0x7f pass.
    if (u <= 0x20 || u == 0x7f) return std::unexpected("invalid character in URL");
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::ranges::all_of(scheme, is_scheme_char)) {
    return std::unexpected("relative URL without a base");
  }
  Url url;
  url.scheme = lower(scheme);
  std::string_view rest = text.substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool special = url.scheme == "http" || url.scheme == "https";
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last '@' splits, so "u@v@h" gives userinfo "u@v" and host "h"; the first ':' of the
    // userinfo starts the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto sep = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    }
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
      host = authority.substr(0, close + 1);
      authority = authority.substr(close + 1);
      if (!authority.empty() && authority.front() != ':') return std::unexpected("invalid IPv6 address");
    } else {
      // The last colon starts the port; without a colon the whole authority is the host.
      auto pc = authority.rfind(':');
      host = authority.substr(0, pc);
      authority = pc == std::string_view::npos ? std::string_view{} : authority.substr(pc);
    }
    if (!authority.empty()) {  // ":port"
      std::string_view digits = authority.substr(1);
      // A bare trailing ":" leaves the port unset rather than failing.
      if (!digits.empty()) {
        if (digits.size() > 5 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
          return std::unexpected("invalid port number");
        }
        unsigned long p = std::stoul(std::string(digits));
        if (p > 65535) return std::unexpected("invalid port number");
        if (default_port(url.scheme) != p) url.port = static_cast<std::uint16_t>(p);
      }
    }
    for (char c : host) {
      if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == '<' || c == '>' || c == '^' || c == '|') {
        return std::unexpected("invalid domain character");
      }
    }
    if (special && host.empty()) return std::unexpected("empty host");
    url.host = special ? lower(host) : std::string(host);
    // Only special schemes turn an empty path into "/"; other schemes keep it empty.
    url.path = special && rest.empty() ? "/" : std::string(rest);
  } else {
    // For example, "http:foo" without "//" fails here.
    if (special) return std::unexpected("empty host");
    url.path = std::string(rest);
  }
  return url;
}

}  // namespace transom
