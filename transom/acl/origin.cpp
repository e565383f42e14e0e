#include "transom/acl.hpp"
#include "transom/local_origin.hpp"
#include "transom/url.hpp"

namespace transom {

namespace {

// Same scheme, host and port; the port that the scheme implies counts as given.
bool same_site(const Url& page, const Url& base) {
  return base.host() && page.scheme() == base.scheme() && page.host() == base.host() &&
         page.port_or_default() == base.port_or_default();
}

}  // namespace

CallOrigin classify_origin(std::string_view document_url, std::string_view base_address) {
  // The authority must be exactly "localhost": the next byte, if any, ends it. Anything else
  // after the host (a port, "@", more host text) leaves the page remote.
  if (document_url.starts_with(LOCAL_ORIGIN)) {
    const std::string_view rest = document_url.substr(LOCAL_ORIGIN.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return CallOrigin::local();
  }
  if (!base_address.empty()) {
    auto base = parse_url(base_address);
    auto page = parse_url(document_url);
    if (base && page && same_site(*page, *base)) return CallOrigin::local();
  }
  return CallOrigin::remote(std::string(document_url));
}

}  // namespace transom
