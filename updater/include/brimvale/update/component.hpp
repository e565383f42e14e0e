#pragma once
// The update component: the parts of the update client that bring in libraries which nothing but
// an update uses (libcurl and all it links, libsodium, libzip): the feed query, the download, the
// signature check and the installer hand-off. The program reaches them only through the entry
// table below, which it gets on first use; every other part of the client (settings, addresses,
// release reading and choice, errors, command lines) is linked into the program as usual.
//
// The program loads the component from bin/libbrimvale-update.so, beside its executable, so that
// a launch that only hands over to the running instance maps none of those libraries. Tests and
// benchmarks that link the component's code get the same table from it directly.
//
// The table's functions are C++ (awaitables, std::expected): the component is built with the
// program, from the same headers, and runs on the program's own async runtime, allocator and
// static state, which it resolves against the executable (see transom/platform/module.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "brimvale/update/client.hpp"
#include "brimvale/update/download.hpp"
#include "brimvale/update/errors.hpp"
#include "brimvale/update/feed.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/signature.hpp"

namespace brimvale::update {

// The table's shape. A component of another build is refused by its build token (below) before
// any of this is read; the number and the size are the last check of the table itself.
inline constexpr std::uint32_t COMPONENT_ABI = 3;

// The module's file name, in the executable's folder.
inline constexpr std::string_view COMPONENT_FILE = "libbrimvale-update.so";

struct ComponentEntries {
  std::uint32_t abi = COMPONENT_ABI;
  std::uint32_t size = sizeof(ComponentEntries);
  // The build token that the component was built with, as the program's symbol named after it
  // holds it: a component of this build points at the program's own text. Every type that the
  // entries below pass (the offer, the client, the errors, the buffer) is laid out as the
  // headers of one build say; only a component of the same build may be called.
  const char* build = nullptr;
  // feed_query (feed.hpp): the feed request and the release choice of one check. The query owns
  // copies of the client and the request settings: the check may release its own first.
  asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateError>> (*feed_query)(const UpdateClient& client,
                                                                                       const RequestSettings& request,
                                                                                       TransferLimits limits);
  // download_update (download.hpp) of the offer's source, with the offer's headers plus the
  // download's Accept field. The task owns copies of both: the offer may go before it ends.
  asio::awaitable<std::expected<DownloadedBody, UpdateError>> (*download_offer)(const UpdateOffer& offer,
                                                                               TransferLimits limits);
  // verify_update_signature (signature.hpp) of a downloaded body against the offer.
  std::expected<void, UpdateError> (*verify_update_signature)(std::span<const std::uint8_t> file,
                                                              const UpdateOffer& offer,
                                                              const std::optional<FileDigest>& digest);
  // run_installer (installer.hpp) of the download's buffer, consumed: its memory goes back as the
  // installer file is written. Returns only with the error that kept the installer from starting.
  std::expected<void, UpdateError> (*run_installer)(const UpdateOffer& offer, transom::platform::GrowingBytes&& body);
  // trust_extra_authority_for_tests (http_client.hpp).
  void (*trust_extra_authority_for_tests)(std::string pem_file);
};

// The C name under which the component exports its table.
#define BRIMVALE_UPDATE_COMPONENT_SYMBOL "brimvale_update_component"

// The component's entries. The first call loads it; once loaded it stays, and every later call
// gives the same table. A component that cannot be loaded (missing, not a library, one of its
// libraries missing, no table, a component or a table of another build) is an Io error whose
// text says so and why: "the update component could not be loaded: <reason>"; it is also written
// to the shell's diagnostics. Nothing of such a component is called, and nothing is kept of a
// failed load: the next call tries again. Thread-safe.
std::expected<const ComponentEntries*, UpdateError> update_component();

// Test builds only: once loaded, the component also trusts the certificate authorities of
// `pem_file` (see trust_extra_authority_for_tests). Call before the run; loads nothing.
void trust_extra_authority_once_loaded(std::string pem_file);

}  // namespace brimvale::update
