// The strict base64 decoder and the two minisign forms read from outside (the public key and the
// signature, each as base64 of the whole file and as the decoded text). What the decoder takes
// encodes back to the same text; every refusal has its message.
#include <string>

#include "brimvale/update/signature.hpp"
#include "fuzz_check.hpp"
#include "transom/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  const auto text = brimvale::fuzz::as_text(data, size);

  auto bytes = transom::base64_decode(text);
  if (bytes) {
    const std::string raw(bytes->begin(), bytes->end());
    FUZZ_CHECK(transom::base64_encode(raw) == text);
  } else {
    FUZZ_CHECK(!bytes.error().message().empty());
    if (bytes.error().kind == transom::Base64ErrorKind::InvalidSymbol ||
        bytes.error().kind == transom::Base64ErrorKind::InvalidLastSymbol)
      FUZZ_CHECK(bytes.error().offset < text.size());
  }
  // The other way round: any bytes encode to text the decoder takes back whole.
  const std::string encoded = transom::base64_encode(text);
  auto back = transom::base64_decode(encoded);
  FUZZ_CHECK(back && std::string(back->begin(), back->end()) == text);

  auto outer = bu::decode_outer(text);
  if (!outer) FUZZ_CHECK(!bu::update_error_message(outer.error()).empty());
  (void)bu::read_public_key(text);
  (void)bu::read_signature(text);
  if (outer) {
    (void)bu::read_public_key(*outer);
    (void)bu::read_signature(*outer);
  }
  return 0;
}
