#pragma once
// Addresses of the feed request and the download: the endpoint placeholders, and a user name and
// password in an address, which become a Basic Authorization header and leave the address.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brimvale/update/client.hpp"
#include "brimvale/update/errors.hpp"
#include "transom/url.hpp"

namespace brimvale::update {

// The version text with each byte 0x00-0x1F, "+", 0x7F and 0x80-0xFF as "%XX" (upper-case hex).
std::string encode_version_text(std::string_view version_text);

// Fills the placeholders of one endpoint, in this order: "%7B%7Bcurrent_version%7D%7D",
// "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D" (the path's form), then
// "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}" (the query's and fragment's),
// each replacing every occurrence, left to right, in the text the one before left; then parses
// the result again. A result that does not parse is BadUrl.
std::expected<transom::Url, UpdateError> endpoint_address(const transom::Url& endpoint, const RequestSettings& request);

// Replaces every occurrence of `from` in `text`, scanning left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The address a request goes to and, when the address held a user name or a password, the
// Authorization field that carries them instead.
struct RequestTarget {
  transom::Url url;                                    // without user name and password
  std::optional<HeaderField> authorization;   // "Basic <base64 of user:password>", marked sensitive
};

// The user name and the password are percent-decoded first. A user name that does not decode to
// UTF-8 leaves everything as it was; a password that does not decode counts as absent. When the
// address has an authority and then holds a user name that is not empty, or a password, both
// leave the address and become the Authorization field; otherwise the address stays as it was.
RequestTarget request_target(const transom::Url& address);

// "Basic " + base64(user ":" password).
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace brimvale::update
