// The update component's entry table: what libbrimvale-update.so exports, and what tests and
// benchmarks that link the component's code get directly.
#include "brimvale/update/component.hpp"

#include <utility>

#include "brimvale/update/download.hpp"
#include "brimvale/update/feed.hpp"
#include "brimvale/update/http_client.hpp"
#include "brimvale/update/installer.hpp"
#include "brimvale/update/signature.hpp"

namespace brimvale::update {
namespace {

// Not a coroutine: the source and the headers are copied from the offer now, into the task.
asio::awaitable<std::expected<DownloadedBody, UpdateError>> download_offer(const UpdateOffer& offer,
                                                                           DownloadLimits limits) {
  return download_update(download_source(offer), download_headers(offer.headers), limits);
}

std::expected<void, UpdateError> install_from_buffer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body) {
  return run_installer(offer, std::move(body));
}

const ComponentEntries entries{
    .feed_query = &feed_query,
    .download_offer = &download_offer,
    .verify_update_signature = &verify_update_signature,
    .run_installer = &install_from_buffer,
    .trust_extra_authority_for_tests = &trust_extra_authority_for_tests,
};

}  // namespace
}  // namespace brimvale::update

extern "C" const brimvale::update::ComponentEntries* brimvale_update_component() { return &brimvale::update::entries; }
