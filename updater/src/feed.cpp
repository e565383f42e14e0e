// The feed request: the endpoints in order, the answer table, the kept error.
#include "brimvale/update/feed.hpp"

#include "brimvale/update/address.hpp"
#include "brimvale/update/http_client.hpp"

namespace brimvale::update {

// Tries the client's endpoints in order and stops at the first one that answers 2xx with a usable
// body. A 204 gives an empty optional, meaning no release. A bad address, a client that cannot be
// built, a failed body read or a body that is not JSON ends the whole request at once. Transport
// failures and release bodies that cannot be read are kept, and the next endpoint is tried.
asio::awaitable<std::expected<std::optional<ReleaseManifest>, UpdateError>> feed_request(
    const UpdateClient& client, const RequestSettings& request, TransferLimits limits) {
  // Each later failure overwrites this one, so the error from the last failing endpoint is the one
  // returned.
  std::optional<UpdateError> kept;
  for (const transom::Url& endpoint : client.endpoints) {
    auto address = endpoint_address(endpoint, request);
    // A bad address ends the whole request rather than moving on to the next endpoint.
    if (!address) co_return std::unexpected(address.error());
    ensure_tls_setup();
    // A client of its own for every endpoint: no connection outlives the endpoint's answer.
    auto http = HttpClient::build(make_client_settings(client.accept_invalid_certs, client.accept_invalid_hostnames,
                                                       client.timeout, client.no_proxy, client.proxy,
                                                       client.client_hook));
    if (!http) co_return std::unexpected(UpdateError::http_client(http.error()));
    auto response = co_await http->get(*address, request.headers, limits);
    if (!response) {
      kept = UpdateError::http_client(response.error());
      continue;
    }
    const int status = response->status();
    // For example, if endpoint one fails to connect and endpoint two answers 500, the connection
    // error from endpoint one is what is returned.
    if (status < 200 || status > 299) continue;  // released unread; the kept error stays
    // A 204 is checked before any body is read, so an empty answer is never parsed.
    if (status == 204) co_return std::optional<ReleaseManifest>();
    auto body = co_await response->read_all();
    if (!body) co_return std::unexpected(UpdateError::http_client(body.error()));
    auto release = read_release_body(*body, client.app_name);
    if (release) co_return std::optional<ReleaseManifest>(std::move(*release));
    // A body that is not JSON ends the search as a decode error carrying the final URL after
    // redirects. JSON that holds no valid release is only kept.
    if (release.error().kind == FeedBodyError::Kind::NotJson)
      co_return std::unexpected(
          UpdateError::http_client(HttpClientError(HttpErrorKind::Decode, response->head().url.str())));
    kept = UpdateError::json(std::move(release.error().message));
  }
  if (kept) co_return std::unexpected(std::move(*kept));
  // This is reached only when nothing was kept: there were no endpoints, or every endpoint
  // answered outside 2xx.
  co_return std::unexpected(UpdateError::no_valid_release());
}

asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateError>> feed_query(const UpdateClient& client,
                                                                                   const RequestSettings& request,
                                                                                   TransferLimits limits) {
  auto release = co_await feed_request(client, request, limits);
  if (!release) co_return std::unexpected(std::move(release.error()));
  // A feed with no release passes through as "no offer" without calling select_release.
  if (!*release) co_return std::optional<UpdateOffer>();
  co_return select_release(client, std::move(**release), request);
}

}  // namespace brimvale::update
