// The download of an offered installer into one buffer.
#include "brimvale/update/download.hpp"

#include "brimvale/update/http_client.hpp"

namespace brimvale::update {

HeaderList download_headers(const HeaderList& offer_headers) {
  HeaderList headers = offer_headers;
  if (!headers.contains("Accept")) headers.append({"Accept", "application/octet-stream"});
  return headers;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

DownloadSource download_source(const UpdateOffer& offer) {
  const auto& config = offer.install.config;
  // The offer carries no time limit; the TLS set-up is the one the feed request installed.
  return DownloadSource{offer.download_url,
                        make_client_settings(config.dangerous_accept_invalid_certs, config.dangerous_accept_invalid_hostnames,
                                             offer.timeout, offer.no_proxy, offer.proxy, offer.install.client_hook)};
}

asio::awaitable<std::expected<DownloadedBody, UpdateError>> download_update(DownloadSource source, HeaderList headers,
                                                                            TransferLimits limits) {
  auto http = HttpClient::build(source.client);
  if (!http) co_return std::unexpected(UpdateError::http_client(http.error()));
  auto response = co_await http->get(source.url, headers, limits);
  if (!response) co_return std::unexpected(UpdateError::http_client(response.error()));
  const int status = response->status();
  if (status < 200 || status > 299) co_return std::unexpected(UpdateError::request_rejected(download_rejected_text(status)));
  if (const HeaderField* length = response->head().headers.find("Content-Length"))
    (void)parse_content_length(length->value);  // announced, and never trusted: neither sizes nor checks the body

  // The digest is taken here, while the next bytes arrive on the client's strand, rather than in
  // one more pass over the whole body after its end.
  DownloadedBody body;
  FileDigester digester;
  for (;;) {
    auto piece = co_await response->next_piece();
    if (!piece) co_return std::unexpected(UpdateError::http_client(piece.error()));
    if (!*piece) break;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>((*piece)->data()), (*piece)->size());
    body.bytes.append(bytes);
    digester.update(bytes);
  }
  body.digest = digester.finish();
  co_return body;
}

}  // namespace brimvale::update
