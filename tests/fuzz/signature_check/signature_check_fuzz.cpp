// The whole signature check of a download against one fixed public key. The input is the
// signature file's text, then one 0x00 byte, then the downloaded file (no 0x00: an empty file).
// The seeds hold signatures this key really made, so the fuzzer starts from a passing check.
// Whatever the bytes, the check passes or fails with one of its errors and its message, and the
// same with the digest taken piece by piece as a download does.
#include <string>

#include "brimvale/update/signature.hpp"
#include "fuzz_check.hpp"
#include "transom/base64.hpp"

namespace {

// minisign public key 6512114370E0F24D, made for this target alone (its secret key was not kept).
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjUxMjExNDM3MEUwRjI0RApSV1JOOHVCd1F4RVNaWGtTRkd3K1BqcmNJ"
    "ZE04a3hHeDd5MkdUNU5YeDFEMDRTdkZxM0crVHpaSAo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  const auto text = brimvale::fuzz::as_text(data, size);
  const auto cut = text.find('\0');
  const auto signature_file = text.substr(0, cut);
  const auto file = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  const std::string signature64 = transom::base64_encode(signature_file);
  const std::span<const std::uint8_t> file_bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

  // The digest as a download takes it, in pieces.
  bu::FileDigester digester;
  digester.update(file_bytes.first(file_bytes.size() / 2));
  digester.update(file_bytes.subspan(file_bytes.size() / 2));
  const bu::FileDigest digest = digester.finish();

  for (bool require : {false, true}) {
    const bu::SignatureInputs inputs{signature64, kPublicKey, "1.0.3", require};
    auto r = bu::verify_update_signature(file_bytes, inputs);
    if (!r) FUZZ_CHECK(!bu::update_error_message(r.error()).empty());
    // With the download's digest the check comes to the same answer.
    auto d = bu::verify_update_signature(file_bytes, inputs, digest);
    FUZZ_CHECK(d.has_value() == r.has_value());
    if (!d) FUZZ_CHECK(bu::update_error_message(d.error()) == bu::update_error_message(r.error()));
  }
  // The signature given as raw text instead of base64: refused at the outer layer or later.
  auto raw = bu::verify_update_signature(file_bytes, bu::SignatureInputs{signature_file, kPublicKey, "1.0.3", false});
  if (!raw) FUZZ_CHECK(!bu::update_error_message(raw.error()).empty());
  return 0;
}
