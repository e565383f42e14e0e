#pragma once
// The feed query of one update check: the endpoints asked in order over HTTPS, each answer
// sorted, the release description read and the update chosen.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "brimvale/update/client.hpp"
#include "brimvale/update/errors.hpp"
#include "brimvale/update/release.hpp"

namespace brimvale::update {

// The feed request: for each endpoint in order, its placeholders filled, a client of its own,
// one GET. Stops at a release description (returned), a 204 (no update: nullopt), or a failure
// that ends it at once (BadUrl; HttpClient from the client's build or from a body that cannot be
// read or is not one JSON value). An endpoint that gives no response, or a description that does
// not read, leaves its error kept while the next is asked; a status outside 200-299 leaves the
// kept error as it was. After the last endpoint: the kept error, else NoValidRelease.
// Past a bound of `limits` before the response head, an endpoint gives no response; in the body,
// the body cannot be read to its end. Installs the process-wide TLS set-up on first use.
asio::awaitable<std::expected<std::optional<ReleaseManifest>, UpdateError>> feed_request(
    const UpdateClient& client, const RequestSettings& request, TransferLimits limits = FEED_LIMITS);

// The feed request followed by select_release: an offer, no update (nullopt), or an error.
asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateError>> feed_query(const UpdateClient& client,
                                                                                   const RequestSettings& request,
                                                                                   TransferLimits limits = FEED_LIMITS);

}  // namespace brimvale::update
