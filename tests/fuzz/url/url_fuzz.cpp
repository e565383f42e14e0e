// The URL parser on any bytes: it parses or refuses with a sentence, and what it serialises
// parses again to itself.
#include "fuzz_check.hpp"
#include "transom/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto u = transom::parse_url(brimvale::fuzz::as_text(data, size));
  if (!u) {
    FUZZ_CHECK(!u.error().empty());
    return 0;
  }
  auto again = transom::parse_url(u->str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->str() == u->str());
  FUZZ_CHECK(again->host() == u->host());
  FUZZ_CHECK(again->port() == u->port());
  FUZZ_CHECK(again->path() == u->path());
  (void)u->port_or_default();
  auto bare = *u;
  bare.clear_credentials();
  FUZZ_CHECK(bare.username().empty() && bare.password().empty());
  FUZZ_CHECK(transom::parse_url(bare.str()).has_value());
  return 0;
}
