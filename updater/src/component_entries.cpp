// The update component's entry table: what libbrimvale-update.so exports, and what tests and
// benchmarks that link the component's code get directly.
#include "brimvale/update/component.hpp"

#include <utility>

#include "brimvale/update/download.hpp"
#include "brimvale/update/feed.hpp"
#include "brimvale/update/http_client.hpp"
#include "brimvale/update/installer.hpp"
#include "brimvale/update/signature.hpp"
#include "build_token.hpp"

// Defined by the program of this build alone (component.cpp): the loader refuses this component
// in any program that does not define it.
extern "C" const char BRIMVALE_UPDATE_BUILD_SYMBOL[];

namespace brimvale::update {
namespace {

// The feed query on copies of the client and the request settings, in its own frame: the check
// that asks for it may release its own before the query first runs.
asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateError>> owned_feed_query(UpdateClient client,
                                                                                         RequestSettings request,
                                                                                         TransferLimits limits) {
  co_return co_await feed_query(client, request, limits);
}

// Not a coroutine: the client and the request settings are copied now, into the task.
asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateError>> feed_offer(const UpdateClient& client,
                                                                                   const RequestSettings& request,
                                                                                   TransferLimits limits) {
  return owned_feed_query(client, request, limits);
}

// Not a coroutine: the source and the headers are copied from the offer now, into the task.
asio::awaitable<std::expected<DownloadedBody, UpdateError>> download_offer(const UpdateOffer& offer,
                                                                           TransferLimits limits) {
  return download_update(download_source(offer), download_headers(offer.headers), limits);
}

std::expected<void, UpdateError> install_from_buffer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body) {
  return run_installer(offer, std::move(body));
}

const ComponentEntries entries{
    .build = BRIMVALE_UPDATE_BUILD_SYMBOL,
    .feed_query = &feed_offer,
    .download_offer = &download_offer,
    .verify_update_signature = &verify_update_signature,
    .run_installer = &install_from_buffer,
    .trust_extra_authority_for_tests = &trust_extra_authority_for_tests,
};

}  // namespace
}  // namespace brimvale::update

extern "C" const brimvale::update::ComponentEntries* brimvale_update_component() { return &brimvale::update::entries; }
