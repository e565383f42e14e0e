#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "brimvale/update/errors.hpp"

namespace bu = brimvale::update;
using E = bu::UpdateError;

namespace {

TEST(UpdateErrors, EveryMessage) {
  struct Case {
    E error;
    bu::UpdateErrorKind kind;
    std::string text;
  } cases[] = {
      {E::no_endpoints(), bu::UpdateErrorKind::NoEndpoints, "Updater does not have any endpoints set."},
      {E::io(bu::IoError::from_errno(2)), bu::UpdateErrorKind::Io, "No such file or directory (os error 2)"},
      {E::json("missing field `version`"), bu::UpdateErrorKind::Json, "missing field `version`"},
      {E::no_valid_release(), bu::UpdateErrorKind::NoValidRelease, "Could not fetch a valid release JSON from the remote"},
      {E::no_extract_path(), bu::UpdateErrorKind::NoExtractPath, "Failed to determine updater package extract path."},
      {E::bad_url("invalid port number"), bu::UpdateErrorKind::BadUrl, "invalid port number"},
      {E::http_client({bu::HttpErrorKind::Builder}), bu::UpdateErrorKind::HttpClient, "builder error"},
      {E::no_fallback_platform({"windows-x86_64-nsis", "windows-x86_64"}), bu::UpdateErrorKind::NoFallbackPlatform,
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {E::request_rejected(bu::download_rejected_text(404)), bu::UpdateErrorKind::RequestRejected,
       "`Download request failed with status: 404 Not Found`"},
      {E::signature_check(bu::SignatureCheckError::InvalidEncoding), bu::UpdateErrorKind::SignatureCheck,
       "Invalid encoding in minisign data"},
      {E::signature_check(bu::SignatureCheckError::UnsupportedAlgorithm), bu::UpdateErrorKind::SignatureCheck,
       "This signature algorithm is not supported by this implementation"},
      {E::signature_check(bu::SignatureCheckError::DifferentKey), bu::UpdateErrorKind::SignatureCheck,
       "The signature was created with a different key than the one provided"},
      {E::signature_check(bu::SignatureCheckError::VerificationFailed), bu::UpdateErrorKind::SignatureCheck,
       "The signature verification failed"},
      {E::base64({transom::Base64ErrorKind::InvalidSymbol, 10, 60, 0}), bu::UpdateErrorKind::Base64,
       "Invalid symbol 10, offset 60."},
      {E::base64({transom::Base64ErrorKind::InvalidLength, 0, 0, 5}), bu::UpdateErrorKind::Base64, "Invalid input length: 5"},
      {E::base64({transom::Base64ErrorKind::InvalidLastSymbol, 82, 1, 0}), bu::UpdateErrorKind::Base64,
       "Invalid last symbol 82, offset 1."},
      {E::base64({transom::Base64ErrorKind::InvalidPadding}), bu::UpdateErrorKind::Base64, "Invalid padding"},
      {E::signature_encoding("/w=="), bu::UpdateErrorKind::SignatureEncoding,
       "The signature /w== could not be decoded, please check if it is a valid base64 string. The signature must be "
       "the contents of the `.sig` file built by the Brimvale packager, as a string."},
      {E::archive({bu::ArchiveErrorKind::Io, ""}), bu::UpdateErrorKind::Archive, "i/o error"},
      {E::archive({bu::ArchiveErrorKind::Invalid, "Could not find EOCD"}), bu::UpdateErrorKind::Archive,
       "invalid Zip archive: Could not find EOCD"},
      {E::archive({bu::ArchiveErrorKind::Unsupported, "Encrypted files are not supported"}),
       bu::UpdateErrorKind::Archive, "unsupported Zip archive: Encrypted files are not supported"},
      {E::installer_not_in_archive(), bu::UpdateErrorKind::InstallerNotInArchive,
       "binary for the current target not found in the archive"},
      {E::invalid_installer_format(), bu::UpdateErrorKind::InvalidInstallerFormat, "invalid updater binary format"},
      {E::insecure_endpoint(), bu::UpdateErrorKind::InsecureEndpoint,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {E::signed_version_mismatch("1.0.3+7", "1.0.3"), bu::UpdateErrorKind::SignedVersionMismatch,
       "The update was signed for version 1.0.3+7 but the update endpoint announced version 1.0.3. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {E::signed_version_missing(), bu::UpdateErrorKind::SignedVersionMissing,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(bu::update_error_message(c.error), c.text);
  }
}

TEST(UpdateErrors, HttpClientTexts) {
  struct Case {
    bu::HttpErrorKind kind;
    std::optional<std::string> url;
    std::string text;
  } cases[] = {
      {bu::HttpErrorKind::Builder, {}, "builder error"},
      {bu::HttpErrorKind::Request, "https://h/i.exe", "error sending request for url (https://h/i.exe)"},
      {bu::HttpErrorKind::Redirect, "https://h/r", "error following redirect for url (https://h/r)"},
      {bu::HttpErrorKind::Body, "https://h/b", "request or response body error for url (https://h/b)"},
      {bu::HttpErrorKind::Decode, "https://h/feed", "error decoding response body for url (https://h/feed)"},
      {bu::HttpErrorKind::Request, "https://u:p@h:8443/x?q", "error sending request for url (https://h:8443/x?q)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bu::update_error_message(E::http_client(bu::HttpClientError(c.kind, c.url))), c.text);
}

TEST(UpdateErrors, IoTexts) {
  EXPECT_EQ(bu::IoError::from_errno(13).message(), "Permission denied (os error 13)");
  EXPECT_EQ(bu::IoError::from_errno(28).at_path("/tmp/Brimvale-update-x1").message(),
            "No space left on device (os error 28) at path \"/tmp/Brimvale-update-x1\"");
  EXPECT_EQ(bu::IoError::custom("too many temporary files exist").at_path("C:\\Users\\a\\Temp").message(),
            "too many temporary files exist at path \"C:\\\\Users\\\\a\\\\Temp\"");
  // Backslashes doubled and nothing else: a double quote stays as it is.
  EXPECT_EQ(bu::IoError::from_errno(2).at_path("/tmp/a\"b\\c").message(),
            "No such file or directory (os error 2) at path \"/tmp/a\"b\\\\c\"");
  EXPECT_EQ(bu::IoError::from_windows_code(5).message(), "Access is denied. (os error 5)");
}

TEST(UpdateErrors, ShellExecuteResults) {
  struct Case {
    long value;
    std::string text;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "The system cannot find the file specified. (os error 2)"},
      {3, "The system cannot find the path specified. (os error 3)"},
      {5, "Access is denied. (os error 5)"},
      {8, "Not enough memory resources are available to process this command. (os error 8)"},
      {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {4, "ShellExecuteW failed with code 4"},
      {1, "ShellExecuteW failed with code 1"},
  };
  for (const auto& c : cases) {
    auto e = E::io(bu::shell_execute_error(c.value));
    EXPECT_EQ(bu::update_error_message(e), c.text) << c.value;
  }
}

TEST(UpdateErrors, DownloadStatusTexts) {
  EXPECT_EQ(bu::download_rejected_text(404), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(bu::download_rejected_text(500), "Download request failed with status: 500 Internal Server Error");
  EXPECT_EQ(bu::download_rejected_text(302), "Download request failed with status: 302 Found");
  EXPECT_EQ(bu::download_rejected_text(599), "Download request failed with status: 599 <unknown status code>");
  EXPECT_EQ(bu::update_error_message(E::request_rejected(bu::download_rejected_text(599))),
            "`Download request failed with status: 599 <unknown status code>`");
}

// The registry's codes in the wording of RFC 7231 and its companions (RFC 2324, 2518, 2774, 3229,
// 4918, 5842, 6585, 7232, 7233, 7235, 7538, 7540, 7725, 8297, 8470); every other code has none.
TEST(UpdateErrors, ReasonPhrasesOfTheStatusRegistry) {
  const std::map<int, std::string_view> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  ASSERT_EQ(phrases.size(), 62u);
  for (int code = 0; code <= 1000; ++code) {
    auto it = phrases.find(code);
    EXPECT_EQ(bu::http_reason_phrase(code), it == phrases.end() ? std::string_view() : it->second) << code;
  }
  EXPECT_EQ(bu::download_rejected_text(413), "Download request failed with status: 413 Payload Too Large");
}

}  // namespace
