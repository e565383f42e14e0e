#pragma once
// Absolute URLs as the URL Standard parses and serialises them: schemes and domains in lower
// case, default ports dropped, "." and ".." segments resolved, and every part percent-encoded with
// its own set (so "{" in a path becomes "%7B", while the query and fragment keep it).
//
// Not covered: international domain names (a non-ASCII host is refused) and relative references
// (there is never a base).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transom {

class Url {
 public:
  // The serialised form.
  const std::string& str() const { return serialized_; }

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }  // percent-encoded, possibly empty
  const std::string& password() const { return password_; }  // percent-encoded, possibly empty
  // The serialised host: a domain, "[...]" for IPv6, or an opaque host; none for URLs without an
  // authority.
  const std::optional<std::string>& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_default() const;
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool has_authority() const { return host_.has_value(); }
  bool is_special() const;

  // Removes the user name and the password (the address itself stays the same otherwise).
  void clear_credentials();

  bool operator==(const Url& o) const { return serialized_ == o.serialized_; }

 private:
  friend std::expected<Url, std::string> parse_url(std::string_view text);
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;                 // the path of a URL without a hierarchical path
  std::vector<std::string> segments_;  // the path segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string serialized_;
};

// Parses an absolute URL. The error is a short sentence: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "international domain names are not supported",
// "invalid UTF-8 in URL".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace transom
