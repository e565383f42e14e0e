/*
 * Builds the message texts for the updater's errors. These cover I/O errors with their OS code and
 * path, HTTP client errors whose address is stripped of credentials, and signature, archive and
 * download-status texts. update_error_message picks the text for each UpdateError kind and reads
 * the payload alternative that belongs to that kind. Windows error codes and ShellExecuteW results
 * map to fixed texts, and codes outside those tables produce a text that names the number.
 */
#include "brimvale/update/errors.hpp"

#include <system_error>

namespace brimvale::update {
namespace {

// The path in double quotes, each backslash doubled.
std::string quoted_path(std::string_view p) {
  std::string out = "\"";
  for (char c : p) {
    // Each backslash is written twice, so a\b becomes "a\\b".
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The address without "user:password@" in its authority.
std::string without_credentials(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  // Text without "://" is returned unchanged.
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t start = scheme_end + 3;
  // The authority ends at the first '/', '?', '#' or backslash after the scheme; if there is none,
  // it runs to the end of the text.
  std::size_t end = url.find_first_of("/?#\\", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

}  // namespace

IoError IoError::from_errno(int code) {
  // The text comes from the standard generic category for errno values, and the number is kept for
  // message().
  return IoError{std::generic_category().message(code), code, std::nullopt};
}

// Fixed English texts for a few Windows system error codes; any other code gives "Unknown system
// error N.".
IoError IoError::from_windows_code(int code) {
  std::string text;
  switch (code) {
    case 1: text = "Incorrect function."; break;
    case 2: text = "The system cannot find the file specified."; break;
    case 3: text = "The system cannot find the path specified."; break;
    case 4: text = "The system cannot open the file."; break;
    case 5: text = "Access is denied."; break;
    case 8: text = "Not enough memory resources are available to process this command."; break;
    case 11: text = "An attempt was made to load a program with an incorrect format."; break;
    case 32: text = "The process cannot access the file because it is being used by another process."; break;
    case 1155: text = "No application is associated with the specified file for this operation."; break;
    case 1223: text = "The operation was canceled by the user."; break;
    default: text = "Unknown system error " + std::to_string(code) + "."; break;
  }
  return IoError{std::move(text), code, std::nullopt};
}

IoError IoError::custom(std::string t) { return IoError{std::move(t), std::nullopt, std::nullopt}; }

// Returns a copy with the path set and leaves this error as it is.
IoError IoError::at_path(std::string p) const {
  IoError e = *this;
  e.path = std::move(p);
  return e;
}

// For example, text "Access is denied." with code 5 and path C:\x reads: Access is denied. (os
// error 5) at path "C:\\x".
std::string IoError::message() const {
  std::string s = text;
  if (os_code) s += " (os error " + std::to_string(*os_code) + ")";
  if (path) s += " at path " + quoted_path(*path);
  return s;
}

// Maps a ShellExecuteW result to an IoError: 2, 3, 5, 8 and 11 reuse the Windows error texts, 0
// and 26 to 32 get fixed texts, and any other value is reported with its number.
IoError shell_execute_error(long value) {
  switch (value) {
    case 0: return IoError::custom("the system is out of memory or resources");
    case 2: case 3: case 5: case 8: case 11: return IoError::from_windows_code(static_cast<int>(value));
    case 26: return IoError::custom("a sharing violation occurred");
    case 27: case 31: return IoError::custom("no application is associated with the installer");
    case 28: case 29: case 30: return IoError::custom("the DDE transaction failed");
    case 32: return IoError::custom("the specified DLL was not found");
    default: return IoError::custom("ShellExecuteW failed with code " + std::to_string(value));
  }
}

// The address is kept with any user:password@ removed from its authority; without an address,
// message() names no url.
HttpClientError::HttpClientError(HttpErrorKind k, std::optional<std::string> address) : kind(k) {
  if (address) url = without_credentials(*address);
}

std::string HttpClientError::message() const {
  std::string s;
  switch (kind) {
    case HttpErrorKind::Builder: s = "builder error"; break;
    case HttpErrorKind::Request: s = "error sending request"; break;
    case HttpErrorKind::Redirect: s = "error following redirect"; break;
    case HttpErrorKind::Body: s = "request or response body error"; break;
    case HttpErrorKind::Decode: s = "error decoding response body"; break;
  }
  if (url) s += " for url (" + *url + ")";
  if (reason) s += ": " + *reason;
  return s;
}

std::string_view signature_check_text(SignatureCheckError e) {
  switch (e) {
    case SignatureCheckError::InvalidEncoding: return "Invalid encoding in minisign data";
    case SignatureCheckError::UnsupportedAlgorithm: return "This signature algorithm is not supported by this implementation";
    case SignatureCheckError::DifferentKey: return "The signature was created with a different key than the one provided";
    case SignatureCheckError::VerificationFailed: return "The signature verification failed";
  }
  // Reached only for a value outside the listed enumerators, which then reads as a failed
  // verification.
  return "The signature verification failed";
}

std::string ArchiveError::message() const {
  switch (kind) {
    case ArchiveErrorKind::Io: return "i/o error";
    case ArchiveErrorKind::Invalid: return "invalid Zip archive: " + reason;
    case ArchiveErrorKind::Unsupported: return "unsupported Zip archive: " + reason;
  }
  // Reached only for a kind outside the listed enumerators.
  return "i/o error";
}

// Gives the standard reason phrase for a status code; an unlisted code gives an empty view, which
// download_rejected_text replaces.
std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// For example, 404 gives "Download request failed with status: 404 Not Found", and 499 gives "...
// 499 <unknown status code>".
std::string download_rejected_text(int status) {
  std::string_view reason = http_reason_phrase(status);
  return "Download request failed with status: " + std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::string update_error_message(const UpdateError& error) {
  const auto& p = error.payload();
  // Reads the payload as a string; it is called only for kinds whose payload is text, because
  // std::get throws on any other alternative.
  auto text = [&]() -> const std::string& { return std::get<std::string>(p); };
  switch (error.kind()) {
    case UpdateErrorKind::NoEndpoints: return "Updater does not have any endpoints set.";
    case UpdateErrorKind::Io: return std::get<IoError>(p).message();
    case UpdateErrorKind::Json: return text();
    case UpdateErrorKind::NoValidRelease: return "Could not fetch a valid release JSON from the remote";
    case UpdateErrorKind::NoExtractPath: return "Failed to determine updater package extract path.";
    case UpdateErrorKind::BadUrl: return text();
    case UpdateErrorKind::HttpClient: return std::get<HttpClientError>(p).message();
    case UpdateErrorKind::NoFallbackPlatform: {
      // Quotes each fallback key and separates them with commas: keys a and b give ["a", "b"]; no
      // keys give [].
      std::string list = "[";
      const auto& keys = std::get<std::vector<std::string>>(p);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) list += ", ";
        list += "\"" + keys[i] + "\"";
      }
      list += "]";
      return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
    }
    // The rejection text is wrapped in backticks.
    case UpdateErrorKind::RequestRejected: return "`" + text() + "`";
    case UpdateErrorKind::SignatureCheck: return std::string(signature_check_text(std::get<SignatureCheckError>(p)));
    case UpdateErrorKind::Base64: return std::get<transom::Base64Error>(p).message();
    case UpdateErrorKind::SignatureEncoding:
      return "The signature " + text() + " could not be decoded, please check if it is a valid base64 string." +
             std::string(signature_encoding_hint);
    case UpdateErrorKind::Archive: return std::get<ArchiveError>(p).message();
    case UpdateErrorKind::InstallerNotInArchive: return "binary for the current target not found in the archive";
    case UpdateErrorKind::InvalidInstallerFormat: return "invalid updater binary format";
    case UpdateErrorKind::InsecureEndpoint:
      return "The configured updater endpoint must use a secure protocol like `https`.";
    case UpdateErrorKind::SignedVersionMismatch: {
      // Both versions are shown as the strings stored in the payload, signed version first.
      const auto& v = std::get<VersionPair>(p);
      return "The update was signed for version " + v.signed_version + " but the update endpoint announced version " +
             v.announced_version +
             ". The endpoint response may have been tampered with to force installing a different release.";
    }
    case UpdateErrorKind::SignedVersionMissing:
      return "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
             "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  }
  // Reached only for a kind outside the listed enumerators; the message is then empty.
  return {};
}

}  // namespace brimvale::update
