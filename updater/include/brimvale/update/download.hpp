#pragma once
// The download of an offered installer: one GET with the client settings of the offer, the whole
// body into one buffer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/http.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/signature.hpp"
#include "transom/platform/growing_bytes.hpp"

namespace brimvale::update {

// The offer's request headers with Accept "application/octet-stream" added when they have none.
HeaderList download_headers(const HeaderList& offer_headers);

// "Content-Length" as an optional unsigned 64-bit decimal: one optional leading "+", then digits
// only, no overflow; anything else gives none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A downloaded body, and the digest of it that pre-hashed signatures sign, taken as it arrived.
struct DownloadedBody {
  transom::platform::GrowingBytes bytes;
  FileDigest digest{};
};

// What a download needs of the offer: its address and the client settings built from the
// offer's (as the feed request builds them, with no time limit and no TLS set-up of its own).
struct DownloadSource {
  transom::Url url;
  HttpClientSettings client;
};
DownloadSource download_source(const UpdateOffer& offer);

// GETs the source's address with `headers`. A status outside 200-299 is RequestRejected
// ("Download request failed with status: 404 Not Found") and its body is not read; every
// transport failure is HttpClient. The body is appended piece by piece, in arrival order, into
// one buffer that is not sized ahead from the announced length; it grows in large steps without
// copying what it holds. The task owns its arguments (taken by value): it reads them after its
// first suspension.
asio::awaitable<std::expected<DownloadedBody, UpdateError>> download_update(DownloadSource source, HeaderList headers,
                                                                            TransferLimits limits = DOWNLOAD_LIMITS);

}  // namespace brimvale::update
