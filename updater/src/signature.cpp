/*
 * Checks an update file against a minisign-format signature using libsodium's Ed25519. The public
 * key and the signature each arrive as base64 of a text; decode_outer turns each into that text,
 * and read_public_key and read_signature split the text into lines and fixed-size binary fields.
 * verify_update_signature ties these together: the key ids must match, the file (or its
 * BLAKE2b-512 digest, for prehashed signatures) must verify, the global signature must cover the
 * trusted comment, and the version signed in that comment must agree with the one offered.
 * FileDigester hashes a file in pieces, so a caller can pass a digest in place of hashing here.
 */
#include "brimvale/update/signature.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "transom/base64.hpp"
#include "transom/utf8.hpp"
#include "brimvale/update/release.hpp"
#include "transom/semver.hpp"

namespace brimvale::update {
namespace {

// `ended` records whether a line feed closed the line; every line but the last of a key or
// signature text must have one.
struct Line {
  std::string_view text;
  bool ended = false;  // ended by a line feed
};

// The line starting at `pos`; `pos` moves past its line feed. None at the end of the text.
std::optional<Line> next_line(std::string_view text, std::size_t& pos) {
  // A pos one past the end marks that the last line has been returned. A text ending in a line
  // feed yields one more empty, unended line: "a\n" gives "a" (ended) then "" (not ended), and an
  // empty text gives a single empty line.
  if (pos > text.size()) return std::nullopt;
  std::size_t lf = text.find('\n', pos);
  Line line;
  if (lf == std::string_view::npos) {
    line.text = text.substr(pos);
    pos = text.size() + 1;
  } else {
    line.text = text.substr(pos, lf - pos);
    line.ended = true;
    // A carriage return is stripped only before a line feed, so CRLF texts read like LF ones; a
    // lone trailing \r on an unended last line stays.
    if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    pos = lf + 1;
  }
  return line;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto bytes = transom::base64_decode(line);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The function-local static makes sodium_init run only once, on first use, even across threads;
// its result is not checked.
void init_sodium() {
  static const int once = sodium_init();
  (void)once;
}

}  // namespace

// Bad base64 becomes a base64 error, and bytes that are not UTF-8 become a signature-encoding
// error that carries the base64 text as given.
std::expected<std::string, UpdateError> decode_outer(std::string_view base64_text) {
  auto bytes = transom::base64_decode(base64_text);
  if (!bytes) return std::unexpected(UpdateError::base64(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!transom::is_valid_utf8(text)) return std::unexpected(UpdateError::signature_encoding(std::string(base64_text)));
  return text;
}

// The key text has two lines: a comment ended by a line feed, then base64 of 42 bytes laid out as
// 2 algorithm bytes, an 8-byte key id and a 32-byte public key. The second line may lack a line
// feed, and any lines after it are ignored.
std::expected<MinisignPublicKey, SignatureCheckError> read_public_key(std::string_view text) {
  const auto invalid = std::unexpected(SignatureCheckError::InvalidEncoding);
  std::size_t pos = 0;
  auto first = next_line(text, pos);
  if (!first || !first->ended) return invalid;
  auto second = next_line(text, pos);
  if (!second) return invalid;
  auto bytes = decode_exact<42>(second->text);
  if (!bytes) return invalid;
  MinisignPublicKey key;
  key.comment = std::string(first->text);
  std::copy_n(bytes->begin(), 2, key.algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  // The algorithm is checked only after the layout has decoded, so a malformed key reports
  // InvalidEncoding first; "Ed" and "ED" pass.
  if (key.algorithm[0] != 'E' || (key.algorithm[1] != 'd' && key.algorithm[1] != 'D'))
    return std::unexpected(SignatureCheckError::UnsupportedAlgorithm);
  return key;
}

// The signature text has four lines: a comment, base64 of 74 bytes (2 algorithm, 8 key id, 64
// signature), the "trusted comment: " line, and base64 of the 64-byte global signature. The first
// three lines must end with a line feed; the fourth need not.
std::expected<MinisignSignature, SignatureCheckError> read_signature(std::string_view text) {
  const auto invalid = std::unexpected(SignatureCheckError::InvalidEncoding);
  std::size_t pos = 0;
  auto l1 = next_line(text, pos);
  if (!l1 || !l1->ended) return invalid;
  auto l2 = next_line(text, pos);
  if (!l2 || !l2->ended) return invalid;
  auto sig = decode_exact<74>(l2->text);
  if (!sig) return invalid;
  auto l3 = next_line(text, pos);
  if (!l3 || !l3->ended) return invalid;
  constexpr std::string_view prefix = "trusted comment: ";
  if (!l3->text.starts_with(prefix)) return invalid;
  auto l4 = next_line(text, pos);
  if (!l4) return invalid;
  auto global = decode_exact<64>(l4->text);
  if (!global) return invalid;

  MinisignSignature s;
  s.comment = std::string(l1->text);
  std::copy_n(sig->begin(), 2, s.algorithm.begin());
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // Only the text after the prefix is kept, and that text is what the global signature is checked
  // against.
  s.trusted_comment = std::string(l3->text.substr(prefix.size()));
  s.global_signature = *global;
  if (s.algorithm[0] != 'E' || (s.algorithm[1] != 'd' && s.algorithm[1] != 'D'))
    return std::unexpected(SignatureCheckError::UnsupportedAlgorithm);
  return s;
}

// The trusted comment is split at tabs, and the first field beginning "version:" is used; for
// "timestamp:1\tversion:v1.2.0" the signed text is "v1.2.0".
std::expected<void, UpdateError> check_signed_version(std::string_view trusted_comment, std::string_view offered,
                                                      bool require_signed_version) {
  std::optional<std::string_view> field;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view f =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (f.starts_with("version:")) {
      field = f;
      break;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!field) {
    // With no version field, the check passes unless the settings require a signed version.
    if (require_signed_version) return std::unexpected(UpdateError::signed_version_missing());
    return {};
  }
  // The 8 characters skipped are the "version:" prefix.
  std::string_view signed_text = field->substr(8);
  auto s = transom::parse_version(transom::strip_leading_v(signed_text));
  auto o = transom::parse_version(transom::strip_leading_v(offered));
  // Both sides drop a leading v and are compared as versions when both parse, so "v1.2.0" matches
  // "1.2.0"; if either fails to parse, the raw texts must match exactly.
  bool same = (s && o) ? *s == *o : signed_text == offered;
  if (!same)
    return std::unexpected(UpdateError::signed_version_mismatch(std::string(signed_text), std::string(offered)));
  return {};
}

// Keeps the libsodium hash state type out of the header, behind the unique_ptr.
struct FileDigester::State {
  crypto_generichash_state hash;
};

FileDigester::FileDigester() : state_(std::make_unique<State>()) {
  init_sodium();
  // No key is used, and the output is the 64-byte maximum, which is the size finish writes into
  // FileDigest.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
FileDigester::FileDigester(FileDigester&&) noexcept = default;
FileDigester& FileDigester::operator=(FileDigester&&) noexcept = default;
FileDigester::~FileDigester() = default;

void FileDigester::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

FileDigest FileDigester::finish() {
  FileDigest digest;  // 64 bytes: BLAKE2b-512
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  // Re-initializing after the final step leaves the digester ready to hash a new file.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return digest;
}

// Each step returns its own error before the next one runs: the key, then the signature, the
// key-id match, the file check, the global signature and the signed version.
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> file,
                                                         const SignatureInputs& in,
                                                         const std::optional<FileDigest>& given_digest) {
  auto key_text = decode_outer(in.pubkey);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(UpdateError::signature_check(key.error()));

  auto sig_text = decode_outer(in.signature);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto sig = read_signature(*sig_text);
  if (!sig) return std::unexpected(UpdateError::signature_check(sig.error()));

  if (sig->key_id != key->key_id) return std::unexpected(UpdateError::signature_check(SignatureCheckError::DifferentKey));

  init_sodium();
  const auto failed = std::unexpected(UpdateError::signature_check(SignatureCheckError::VerificationFailed));
  // An uppercase D marks a prehashed signature, made over the file's BLAKE2b-512 digest; a given
  // digest is used as it is, and the file bytes are then not read. Any other second byte means the
  // signature covers the file bytes themselves.
  if (sig->algorithm[1] == 'D') {
    FileDigest digest;
    if (given_digest) {
      digest = *given_digest;
    } else {
      FileDigester digester;
      digester.update(file);
      digest = digester.finish();
    }
    if (crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->public_key.data()) != 0)
      return failed;
  } else {
    if (crypto_sign_verify_detached(sig->signature.data(), file.data(), file.size(), key->public_key.data()) != 0)
      return failed;
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // trusted comment paired with a different signature fails here.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->public_key.data()) != 0)
    return failed;

  // The version is checked only after the global signature has verified the trusted comment that
  // names it.
  return check_signed_version(sig->trusted_comment, in.version, in.require_signed_version);
}

// Gathers the signature, public key, version and signed-version requirement from the offer and its
// install configuration.
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> file, const UpdateOffer& offer,
                                                         const std::optional<FileDigest>& digest) {
  return verify_update_signature(file, SignatureInputs{offer.signature, offer.install.config.pubkey, offer.version,
                                                       offer.install.config.require_signed_version},
                                 digest);
}

}  // namespace brimvale::update
