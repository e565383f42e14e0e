// The address rules on any bytes. The input is the current version's text, a line feed, then an
// endpoint address. The placeholders are filled and the result parsed again; a user name or
// password leaves the address for the Authorization field, and the address that remains parses
// to itself and holds neither.
#include "brimvale/update/address.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  const auto text = brimvale::fuzz::as_text(data, size);
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;

  const std::string encoded = bu::encode_version_text(text.substr(0, cut));
  for (unsigned char c : encoded) FUZZ_CHECK(c >= 0x20 && c < 0x7F && c != '+');

  auto endpoint = transom::parse_url(text.substr(cut + 1));
  if (!endpoint) return 0;
  bu::RequestSettings request;
  request.target = "windows";
  request.arch = "x86_64";
  request.version_text = std::string(text.substr(0, cut));
  request.bundle_type = "nsis";

  auto filled = bu::endpoint_address(*endpoint, request);
  if (!filled) {
    FUZZ_CHECK(!bu::update_error_message(filled.error()).empty());
    return 0;
  }
  for (const auto* address : {&*endpoint, &*filled}) {
    const bu::RequestTarget target = bu::request_target(*address);
    if (target.authorization) {
      FUZZ_CHECK(target.url.username().empty() && target.url.password().empty());
      auto again = transom::parse_url(target.url.str());
      FUZZ_CHECK(again && again->str() == target.url.str());
    } else {
      FUZZ_CHECK(target.url == *address);
    }
  }
  return 0;
}
