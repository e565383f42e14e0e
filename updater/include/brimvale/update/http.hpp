#pragma once
// What the update flow's HTTP client is made from: header lists, the client settings that the
// client hook may change, and the fixed User-Agent.
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Bounds of one transfer, beyond the settings' time limit. Named fields, so that a bound is never
// taken for another; the feed request and the download each have their own below.
struct TransferLimits {
  // A body longer than this fails with a Body error that says so.
  std::size_t max_body = SIZE_MAX;
  // The floor that the transfer keeps from its start (the connect included) to its last byte:
  // fewer than `floor_bytes` bytes of the answer (head or body) in any `window` fail it. With a
  // floor of 1 this is a stall limit (no byte for that long); a higher floor also ends a peer
  // that trickles; a floor of 0 is none. No window: wait without end.
  std::optional<std::chrono::milliseconds> window;
  std::size_t floor_bytes = 1;
};

// The feed request's: a release description with its notes and a dozen platforms is a few KiB;
// 4 MiB is a thousand times that and still nothing to hold in memory. A peer that accepts and
// stays silent costs one check a minute, one that trickles (a byte a second) as much. A feed is
// about 1 KiB, so any real link brings it whole in the first window; one that keeps moving above
// the floor may take as long as it needs.
inline constexpr TransferLimits FEED_LIMITS{
    .max_body = std::size_t{4} << 20, .window = std::chrono::seconds(60), .floor_bytes = 1024};

// The download's: installers are tens of MB, 1 GiB is far beyond any. 16 KiB a minute (about 270
// bytes a second) is a tenth of the slowest mobile data link, so a real download never meets it,
// while a peer that stays silent or trickles a byte a second is given up after a minute.
inline constexpr TransferLimits DOWNLOAD_LIMITS{
    .max_body = std::size_t{1} << 30, .window = std::chrono::seconds(60), .floor_bytes = 16 * 1024};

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
