#pragma once
// UpdateError: the one error type of the update flow, and update_error_message, its text.
//
// A component's error (the operating system's, the HTTP client's, the JSON reader's, the base64
// decoder's, the zip reader's, the signature checker's) is carried whole, so that its own text is
// what the message shows.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transom/base64.hpp"

namespace brimvale::update {

// An I/O error: a text, optionally an operating-system code and a path.
//   from_errno(2)             -> "No such file or directory (os error 2)"
//   from_windows_code(2)      -> "The system cannot find the file specified. (os error 2)"
//   custom("x").at_path("/t") -> "x at path \"/t\""
struct IoError {
  std::string text;
  std::optional<int> os_code;
  std::optional<std::string> path;

  static IoError from_errno(int code);
  // The Windows system error codes that the installer start reports (2, 3, 5, 8, 11 and a few
  // more) in their system wording; other codes get a generic wording.
  static IoError from_windows_code(int code);
  static IoError custom(std::string text);
  IoError at_path(std::string p) const;

  std::string message() const;
  bool operator==(const IoError&) const = default;
};

// The Io error for a ShellExecuteW result below 33.
IoError shell_execute_error(long value);

// The HTTP client's error: what failed and, where known, the request's address. The address is
// kept without user name or password, whatever the caller passes.
enum class HttpErrorKind { Builder, Request, Redirect, Body, Decode };
struct HttpClientError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::optional<std::string> url;
  // Set only by the client's own bounds (a body over its size bound, a stalled body): shown after
  // the standard text, ": <reason>".
  std::optional<std::string> reason;

  HttpClientError() = default;
  HttpClientError(HttpErrorKind k, std::optional<std::string> address = std::nullopt);
  std::string message() const;
  bool operator==(const HttpClientError&) const = default;
};

// The signature checker's error.
enum class SignatureCheckError { InvalidEncoding, UnsupportedAlgorithm, DifferentKey, VerificationFailed };
std::string_view signature_check_text(SignatureCheckError e);

// The zip reader's error.
enum class ArchiveErrorKind { Io, Invalid, Unsupported };
struct ArchiveError {
  ArchiveErrorKind kind = ArchiveErrorKind::Io;
  std::string reason;  // Invalid, Unsupported
  std::string message() const;
  bool operator==(const ArchiveError&) const = default;
};

enum class UpdateErrorKind {
  NoEndpoints,
  Io,
  Json,
  NoValidRelease,
  NoExtractPath,
  BadUrl,
  HttpClient,
  NoFallbackPlatform,
  RequestRejected,
  SignatureCheck,
  Base64,
  SignatureEncoding,
  Archive,
  InstallerNotInArchive,
  InvalidInstallerFormat,
  InsecureEndpoint,
  SignedVersionMismatch,
  SignedVersionMissing,
};

struct VersionPair {
  std::string signed_version;
  std::string announced_version;
  bool operator==(const VersionPair&) const = default;
};

class UpdateError {
 public:
  using Payload = std::variant<std::monostate, IoError, std::string, HttpClientError, std::vector<std::string>,
                               SignatureCheckError, transom::Base64Error, ArchiveError, VersionPair>;

  static UpdateError no_endpoints() { return {UpdateErrorKind::NoEndpoints, {}}; }
  static UpdateError io(IoError e) { return {UpdateErrorKind::Io, std::move(e)}; }
  static UpdateError json(std::string reader_message) { return {UpdateErrorKind::Json, std::move(reader_message)}; }
  static UpdateError no_valid_release() { return {UpdateErrorKind::NoValidRelease, {}}; }
  static UpdateError no_extract_path() { return {UpdateErrorKind::NoExtractPath, {}}; }
  static UpdateError bad_url(std::string parser_message) { return {UpdateErrorKind::BadUrl, std::move(parser_message)}; }
  static UpdateError http_client(HttpClientError e) { return {UpdateErrorKind::HttpClient, std::move(e)}; }
  static UpdateError no_fallback_platform(std::vector<std::string> keys) {
    return {UpdateErrorKind::NoFallbackPlatform, std::move(keys)};
  }
  static UpdateError request_rejected(std::string text) { return {UpdateErrorKind::RequestRejected, std::move(text)}; }
  static UpdateError signature_check(SignatureCheckError e) { return {UpdateErrorKind::SignatureCheck, e}; }
  static UpdateError base64(transom::Base64Error e) { return {UpdateErrorKind::Base64, e}; }
  static UpdateError signature_encoding(std::string base64_text) {
    return {UpdateErrorKind::SignatureEncoding, std::move(base64_text)};
  }
  static UpdateError archive(ArchiveError e) { return {UpdateErrorKind::Archive, std::move(e)}; }
  static UpdateError installer_not_in_archive() { return {UpdateErrorKind::InstallerNotInArchive, {}}; }
  static UpdateError invalid_installer_format() { return {UpdateErrorKind::InvalidInstallerFormat, {}}; }
  static UpdateError insecure_endpoint() { return {UpdateErrorKind::InsecureEndpoint, {}}; }
  static UpdateError signed_version_mismatch(std::string signed_version, std::string announced_version) {
    return {UpdateErrorKind::SignedVersionMismatch, VersionPair{std::move(signed_version), std::move(announced_version)}};
  }
  static UpdateError signed_version_missing() { return {UpdateErrorKind::SignedVersionMissing, {}}; }

  UpdateErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  bool operator==(const UpdateError&) const = default;

 private:
  UpdateError(UpdateErrorKind k, Payload p) : kind_(k), payload_(std::move(p)) {}
  UpdateErrorKind kind_;
  Payload payload_;
};

// The message text of the error, with its payload filled in.
std::string update_error_message(const UpdateError& error);

// "Download request failed with status: 404 Not Found"; "... 599 <unknown status code>".
std::string download_rejected_text(int status);
// The standard reason phrase of an HTTP status code, or empty when it has none.
std::string_view http_reason_phrase(int status);

// The fixed sentence (99 characters, its leading blank included) that ends the SignatureEncoding text.
inline constexpr std::string_view signature_encoding_hint =
    " The signature must be the contents of the `.sig` file built by the Brimvale packager, as a string.";
static_assert(signature_encoding_hint.size() == 99);

}  // namespace brimvale::update
