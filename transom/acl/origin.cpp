#include "transom/acl.hpp"
#include "transom/local_origin.hpp"

namespace transom {

CallOrigin classify_origin(std::string_view document_url) {
  // The authority must be exactly "localhost": the next byte, if any, ends it. Anything else
  // after the host (a port, "@", more host text) leaves the page remote.
  if (document_url.starts_with(LOCAL_ORIGIN)) {
    const std::string_view rest = document_url.substr(LOCAL_ORIGIN.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return CallOrigin::local();
  }
  return CallOrigin::remote(std::string(document_url));
}

}  // namespace transom
