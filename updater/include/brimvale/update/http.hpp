#pragma once
// What the update flow's HTTP client is made from: header lists, the client settings that the
// client hook may change, and the fixed User-Agent.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transom/url.hpp"

namespace brimvale::update {

// The update component's User-Agent, sent with the feed request and the download.
inline constexpr std::string_view user_agent = "brimvale-updater-core/1.0.2";
static_assert(user_agent.size() == 27);

struct HeaderField {
  std::string name;
  std::string value;
  // Set for fields that carry a secret (Authorization): never shown in a diagnostic.
  bool sensitive = false;
  bool operator==(const HeaderField&) const = default;
};

// Header fields in order; names compare without case.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(std::initializer_list<HeaderField> fields) : fields_(fields) {}

  bool contains(std::string_view name) const;
  const HeaderField* find(std::string_view name) const;
  // Adds a field at the end.
  void append(HeaderField field) { fields_.push_back(std::move(field)); }

  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  bool operator==(const HeaderList&) const = default;

 private:
  std::vector<HeaderField> fields_;
};

bool header_name_equal(std::string_view a, std::string_view b);

using Timeout = std::chrono::nanoseconds;

enum class ProxyMode { System, None, Fixed };

// The HTTP client's settings before it is made.
struct HttpClientSettings {
  std::string user_agent{brimvale::update::user_agent};
  HeaderList default_headers{{"Accept", "*/*"}};
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::optional<Timeout> timeout;
  ProxyMode proxy_mode = ProxyMode::System;
  std::optional<transom::Url> proxy;  // for ProxyMode::Fixed
  int max_redirects = 10;
};

// The client hook: the last word on the client's settings. Shared, and may run on any thread.
using ClientHook = std::shared_ptr<const std::function<HttpClientSettings(HttpClientSettings)>>;

// The settings in the order the update flow sets them: defaults, User-Agent, the two dangerous
// flags, the time limit, then no proxy (which wins over a proxy address) or the proxy address,
// then the hook.
HttpClientSettings make_client_settings(bool accept_invalid_certs, bool accept_invalid_hostnames,
                                        const std::optional<Timeout>& timeout, bool no_proxy,
                                        const std::optional<transom::Url>& proxy, const ClientHook& hook);

// A client with host-name checking off but certificate checking on cannot be made: the TLS layer
// has no such mode.
bool client_settings_buildable(const HttpClientSettings& s);

}  // namespace brimvale::update
