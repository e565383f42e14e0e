#pragma once
// Absolute URLs as the shell uses them: window start addresses, the local asset protocol.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace transom {

struct Url {
  std::string scheme;    // lower case, e.g. "https"
  std::string username;  // as written (percent-encoded)
  std::string password;
  std::string host;      // lower case for http(s); empty for URLs without an authority
  std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
  std::string path;      // "/" at least for http(s)
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The serialized form: scheme "://" [user[:pass]@] host [":" port] path ["?" query] ["#" fragment].
  std::string str() const;
  // scheme "://" host [":" port]
  std::string origin() const;
  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Refuses relative references, spaces and control characters, empty hosts
// for http(s), ports outside 0..65535.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace transom
