#pragma once
// The update flow's HTTPS client: libcurl's multi interface driven by the shell's async runtime.
// A request that waits for its answer or its body holds no thread: the client's sockets and its
// timer are watched by the runtime, and the awaiting task is resumed when something arrives.
//
// What the client does, whatever its caller: HTTP/1.1 only ("http/1.1" the only protocol offered
// in the TLS handshake), TLS 1.2 or 1.3 against the system's trust store with certificate and
// host-name checks, no compressed bodies (a body is taken as served; one in a transfer coding other
// than chunked is refused), no cookies, at most 10 redirects in a row and only to
// http or https, credentials in an address sent as Basic authorization, and the proxy of the
// settings (the system's from the environment, none, or a fixed one).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/http.hpp"
#include "transom/url.hpp"

namespace brimvale::update {

// The process-wide TLS set-up, done once: the first caller installs it, later and concurrent
// callers keep the one installed. The feed request calls it; the download relies on it.
void ensure_tls_setup();
bool tls_setup_installed();

// Trusts the certificate authorities of a PEM file in addition to the system's store, for every
// client made after the call. For test builds and tests only: the shipped program never calls it,
// and nothing reads it from the environment.
void trust_extra_authority_for_tests(std::string pem_file);

// Whether `folder` holds a certificate under the name by which the TLS layer looks issuers up in
// a folder: the issuer's subject hash in eight lower-case hexadecimal digits, ".", a number. The
// system's store is read from its folder only where this holds; a folder without such names
// trusts nothing, and the store's bundle file is read instead.
bool holds_hashed_certificates(const std::filesystem::path& folder);

// Proxies from the environment, as the system settings give them.
struct SystemProxies {
  std::optional<transom::Url> http;   // for http addresses
  std::optional<transom::Url> https;  // for https addresses
  std::vector<std::string> bypass;  // hosts that go without a proxy ("*" for all)
};
// Reads ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each in upper case first and then in
// lower case; an http or https proxy still unset falls back to ALL_PROXY. A value without a
// scheme is taken as http; a value that is no URL is ignored. When REQUEST_METHOD is set (even
// to nothing) there are no system proxies at all. `getenv` is the environment (tests pass their
// own): an unset variable is a view without data.
SystemProxies system_proxies(std::string_view (*getenv)(const char*) = nullptr);
// Whether `host` matches the bypass list: "*", the host itself, or a parent domain of it (an
// entry's leading "." is ignored).
bool proxy_bypassed(const std::vector<std::string>& bypass, std::string_view host);
// The proxy URL handed to the transport for a fixed proxy: scheme, credentials, host and port,
// where a SOCKS address without a port means 1080. Schemes other than http, https, socks4a,
// socks5 and socks5h are refused (a builder error).
std::expected<std::string, HttpClientError> proxy_transport_url(const transom::Url& proxy);

// A response head, after the redirects the client followed.
struct HttpResponseHead {
  int status = 0;
  HeaderList headers;  // the final response's fields, in order
  transom::Url url;    // the address that answered
};

class HttpResponse;

// One client: its own connections, sockets and timer, shared with nothing else. Cheap to move.
class HttpClient {
 public:
  // Fails with a builder error when the settings cannot be built (host-name checking off while
  // certificate checking is on, a proxy address the client refuses).
  static std::expected<HttpClient, HttpClientError> build(const HttpClientSettings& settings);

  // Sends a GET and resumes once the final response head has arrived. The header list's fields
  // replace the client's defaults of the same name; credentials in `url` leave the address and
  // become the Authorization field, and stay behind when a redirect changes the scheme, the host
  // or the port. Errors: Request (no response: no host, another scheme, proxy, connection, TLS
  // or certificate failure, the time limit, the floor of `limits`), Redirect (an 11th redirect,
  // or one to a scheme other than http and https).
  asio::awaitable<std::expected<HttpResponse, HttpClientError>> get(const transom::Url& url, const HeaderList& headers,
                                                                    TransferLimits limits = {}) const;

  struct Core;

 private:
  explicit HttpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// A response whose head has arrived; its body comes piece by piece. Releasing it unread drops
// the connection.
class HttpResponse {
 public:
  HttpResponse();
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  const HttpResponseHead& head() const { return head_; }
  int status() const { return head_.status; }

  // The next piece of the body (all that arrived since the last one), an empty optional at its
  // end, or a Body error (a cut connection, the floor or the size bound of the request, a
  // transfer coding other than chunked). The piece stays valid until the next call or the
  // response's release: the two buffers of a response take turns, so a long body costs no
  // allocation per piece.
  asio::awaitable<std::expected<std::optional<std::string_view>, HttpClientError>> next_piece();
  // The rest of the body in one text.
  asio::awaitable<std::expected<std::string, HttpClientError>> read_all();

  struct Exchange;

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<Exchange> exchange, HttpResponseHead head);
  std::shared_ptr<Exchange> exchange_;
  HttpResponseHead head_;
};

}  // namespace brimvale::update
