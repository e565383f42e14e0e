// A feed body from any bytes: the release description is read or refused, and what is read goes
// through the choice of an update for this platform (as a newer-only client and as one that
// takes downgrades). An offer always names the download and the version the feed gave, and its
// update's file names fit a file system.
#include <functional>
#include <memory>

#include "brimvale/update/release.hpp"
#include "brimvale/update/update_names.hpp"
#include "fuzz_check.hpp"

namespace {

namespace bu = brimvale::update;

bu::UpdateClient make_client(bool allow_downgrades) {
  bu::UpdateClient c;
  c.current_version = *transom::parse_version("1.0.2");
  c.arch = "x86_64";
  c.app_name = "Brimvale";
  c.endpoints = {*transom::parse_url("https://updates.example/desktop-latest.json")};
  c.config.pubkey = "KEY";
  c.config.endpoints = c.endpoints;
  c.allow_downgrades = allow_downgrades;
  c.current_args = {"/opt/brimvale/brimvale"};
  c.before_exit = std::make_shared<const std::function<void()>>([] {});
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bu::UpdateClient newer_only = make_client(false);
  static const bu::UpdateClient downgrades = make_client(true);
  static const bu::RequestSettings nsis = bu::request_settings(newer_only, "nsis");
  static const bu::RequestSettings unknown = bu::request_settings(newer_only, "");

  auto release = bu::read_release_body(brimvale::fuzz::as_text(data, size), newer_only.app_name);
  if (!release) {
    FUZZ_CHECK(release.error().kind == bu::FeedBodyError::Kind::NotJson || !release.error().message.empty());
    return 0;
  }
  for (const auto* client : {&newer_only, &downgrades}) {
    for (const auto* request : {&nsis, &unknown}) {
      auto offer = bu::select_release(*client, *release, *request);
      if (!offer) {
        FUZZ_CHECK(!bu::update_error_message(offer.error()).empty());
        continue;
      }
      if (!*offer) continue;
      const bu::UpdateOffer& o = **offer;
      FUZZ_CHECK(o.version == release->version.to_string());
      FUZZ_CHECK(bu::longest_update_name(o.install.app_name, o.version) <= bu::max_file_name_length);
      FUZZ_CHECK(!o.download_url.str().empty());
    }
  }
  return 0;
}
