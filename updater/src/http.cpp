/*
 * Compares header names without ASCII case and assembles HTTP client settings from the updater's
 * options, letting a hook rewrite them last. It also rejects the one settings combination that
 * cannot be built.
 */
#include "brimvale/update/http.hpp"

#include <algorithm>

namespace brimvale::update {

bool header_name_equal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool HeaderList::contains(std::string_view name) const { return find(name) != nullptr; }

const HeaderField* HeaderList::find(std::string_view name) const {
  for (const auto& f : fields_)
    if (header_name_equal(f.name, name)) return &f;
  return nullptr;
}

HttpClientSettings make_client_settings(bool accept_invalid_certs, bool accept_invalid_hostnames,
                                        const std::optional<Timeout>& timeout, bool no_proxy,
                                        const std::optional<transom::Url>& proxy, const ClientHook& hook) {
  HttpClientSettings s;
  s.user_agent = std::string(user_agent);
  if (accept_invalid_certs) s.accept_invalid_certs = true;
  if (accept_invalid_hostnames) s.accept_invalid_hostnames = true;
  if (timeout) s.timeout = timeout;
  // no_proxy wins over a given proxy. With neither set, proxy_mode keeps the HttpClientSettings
  // default.
  if (no_proxy) {
    s.proxy_mode = ProxyMode::None;
  } else if (proxy) {
    s.proxy_mode = ProxyMode::Fixed;
    s.proxy = proxy;
  }
  // The hook runs last, so it can override every field set above, the user agent included.
  if (hook && *hook) s = (*hook)(std::move(s));
  return s;
}

bool client_settings_buildable(const HttpClientSettings& s) {
  // Only accepting invalid hostnames while still checking certificates is refused.
  return !(s.accept_invalid_hostnames && !s.accept_invalid_certs);
}

}  // namespace brimvale::update
