/*
 * Builds the address of one feed request and its credentials. endpoint_address fills the
 * endpoint's placeholders with the current version, target, arch and bundle type, whether the
 * braces are written raw or percent-encoded, and then parses the result again. request_target
 * moves any user and password out of the address into a Basic Authorization header.
 */
#include "brimvale/update/address.hpp"

#include "transom/base64.hpp"
#include "transom/percent.hpp"
#include "transom/utf8.hpp"

namespace brimvale::update {

std::string encode_version_text(std::string_view version_text) {
  std::string out;
  out.reserve(version_text.size());
  // Control bytes, '+' and bytes from 0x7F up are percent-encoded and all else is kept, so a
  // version 1.0.0+build becomes 1.0.0%2Bbuild.
  transom::percent_encode_into(out, version_text, [](unsigned char c) { return c <= 0x1F || c == 0x2B || c >= 0x7F; });
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out += text.substr(start, at - start);
    out += to;
    start = at + from.size();
  }
  out += text.substr(start);
  return out;
}

std::expected<transom::Url, UpdateError> endpoint_address(const transom::Url& endpoint, const RequestSettings& request) {
  const std::string version = encode_version_text(request.version_text);
  // Both spellings of each placeholder are listed because the endpoint's text may carry the braces
  // raw or percent-encoded; each pattern is replaced at every occurrence, in this order.
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},   {"%7B%7Btarget%7D%7D", request.target},
      {"%7B%7Barch%7D%7D", request.arch},         {"%7B%7Bbundle_type%7D%7D", request.bundle_type},
      {"{{current_version}}", version},           {"{{target}}", request.target},
      {"{{arch}}", request.arch},                 {"{{bundle_type}}", request.bundle_type},
  };
  std::string text = endpoint.str();
  for (const auto& [from, to] : replacements) text = replace_all(text, from, to);
  auto url = transom::parse_url(text);
  if (!url) return std::unexpected(UpdateError::bad_url(url.error()));
  return std::move(*url);
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string pair = std::string(user) + ":" + std::string(password);
  return "Basic " + transom::base64_encode(pair);
}

RequestTarget request_target(const transom::Url& address) {
  RequestTarget t{address, std::nullopt};
  if (!address.has_authority()) return t;
  // Decoded first: whether the address holds credentials is decided on what they decode to.
  std::string user = transom::percent_decode(address.username());
  // A user name that does not decode to UTF-8 leaves the address as it is, credentials included,
  // with no header.
  if (!transom::is_valid_utf8(user)) return t;
  std::string password = transom::percent_decode(address.password());
  if (!transom::is_valid_utf8(password)) password.clear();  // counts as absent
  // Only when both parts are empty is there nothing to send; an empty user with a password still
  // yields a header.
  if (user.empty() && password.empty()) return t;
  // The credentials are removed from the address and sent only in the header.
  t.url.clear_credentials();
  t.authorization = HeaderField{"Authorization", basic_authorization(user, password), true};
  return t;
}

}  // namespace brimvale::update
