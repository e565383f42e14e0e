#pragma once
// The signature check of a downloaded update: minisign keys and signatures, each given as the
// base64 form of the whole key or signature file, Ed25519 over the file itself ("Ed", legacy) or
// over its BLAKE2b-512 digest ("ED", pre-hashed), a trusted comment under a global signature, and
// the signed-version rule.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brimvale/update/errors.hpp"

namespace brimvale::update {

struct UpdateOffer;

struct MinisignPublicKey {
  std::string comment;
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  std::string comment;
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The outer layer: strict base64, then UTF-8 (SignatureEncoding quotes the base64 text).
std::expected<std::string, UpdateError> decode_outer(std::string_view base64_text);

// The decoded texts. Lines end at a line feed; a carriage return before it goes with it.
std::expected<MinisignPublicKey, SignatureCheckError> read_public_key(std::string_view text);
std::expected<MinisignSignature, SignatureCheckError> read_signature(std::string_view text);

// What the check reads of an offer.
struct SignatureInputs {
  std::string_view signature;  // base64 of the signature file
  std::string_view pubkey;     // base64 of the public-key file
  std::string_view version;    // the offered version text
  bool require_signed_version = false;
};

// The BLAKE2b-512 digest of a file, which pre-hashed signatures sign. A download takes it piece
// by piece as the bytes arrive, so that the check need not read tens of MB a second time.
using FileDigest = std::array<std::uint8_t, 64>;
class FileDigester {
 public:
  FileDigester();
  FileDigester(FileDigester&&) noexcept;
  FileDigester& operator=(FileDigester&&) noexcept;
  ~FileDigester();
  void update(std::span<const std::uint8_t> piece);
  // The digest of every piece so far, in order; the digester starts afresh afterwards.
  FileDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Passes (returns nothing) or fails with Base64, SignatureEncoding, SignatureCheck,
// SignedVersionMismatch or SignedVersionMissing. The file is read once, in place. `digest`, when
// given, must be the FileDigester's digest of exactly `file`: a pre-hashed signature is then
// checked against it without reading the file again (a legacy one still reads the file).
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> file,
                                                         const SignatureInputs& inputs,
                                                         const std::optional<FileDigest>& digest = std::nullopt);
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> file, const UpdateOffer& offer,
                                                         const std::optional<FileDigest>& digest = std::nullopt);

// The signed-version rule on a trusted comment alone.
std::expected<void, UpdateError> check_signed_version(std::string_view trusted_comment, std::string_view offered_version,
                                                      bool require_signed_version);

}  // namespace brimvale::update
