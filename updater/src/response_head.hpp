#pragma once
// The HTTPS client's reading of response heads and its road through redirects, without a socket:
// what curl's header callback hands over is fed here line by line, and each final head decides
// whether the request is answered, refused, or goes on to the address its Location names, with
// or without the credentials. The client (http_client.cpp) does the transfers around it; tests
// and the fuzz target feed lines of their own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/http.hpp"
#include "transom/url.hpp"

namespace brimvale::update {

// The head of one transfer's answer, read from the lines as curl hands them over, each with its
// line end: the status line, the fields, the blank line that ends a head. An interim head (1xx)
// and its fields are forgotten at the next status line; the blank line after the final head ends
// it, and what comes after it (trailer fields) is skipped.
class ResponseHeadReader {
 public:
  // Takes one line; true when it ended the final head.
  bool feed(std::string_view line);
  // The body began: the head is over, whatever of it arrived (the coding check is not made).
  void body_started() { done_ = true; }

  bool done() const { return done_; }
  // The status code of the last status line: the 3 characters after its first space, read as
  // a decimal number (0 for a line without a space).
  int status() const { return status_; }
  // The fields of the last head, in order, names as sent and values without surrounding blanks.
  const HeaderList& fields() const { return fields_; }
  // The first transfer coding of the final head's Transfer-Encoding fields other than chunked,
  // in lower case, or "": set when the blank line ends the final head. A body in it is refused.
  const std::string& refused_coding() const { return refused_coding_; }

 private:
  int status_ = 0;
  HeaderList fields_;
  bool in_head_ = false;
  bool done_ = false;
  std::string refused_coding_;
};

// The reason of a Body error for a body in a transfer coding other than chunked:
// "the transfer coding \"gzip\" is not supported".
std::string transfer_coding_refusal(std::string_view coding);

// The header fields that carry credentials of the host they were sent to.
inline constexpr std::string_view CREDENTIAL_FIELDS[] = {"Authorization", "Cookie", "Proxy-Authorization"};

// Whether credentials given for `from` go on to `to`: the same scheme, host and port (the port
// that the scheme implies counts as given).
bool keeps_credentials(const transom::Url& from, const transom::Url& to);

// The requests of one GET, from its address through the redirects it follows.
class RedirectRoad {
 public:
  RedirectRoad(transom::Url url, HeaderList headers, int max_redirects)
      : current_(std::move(url)), headers_(std::move(headers)), max_redirects_(max_redirects) {}

  struct Request {
    transom::Url url;   // without user name and password
    HeaderList fields;  // what the request carries
  };
  // The next request: credentials in its address become the Authorization field (they replace
  // those of an earlier address); then the header list, each of its names replacing what is
  // there; then the settings' default fields and User-Agent where the request lacks them.
  // Request error: an address that is not http or https, or has no host.
  std::expected<Request, HttpClientError> next_request(const HttpClientSettings& settings);

  enum class Step { Answered, Redirected };
  // The final head of the last request: Answered when it is no redirect (no redirect status, or
  // no Location); Redirected when the Location, resolved against the last request's address,
  // is where the next request goes; the credentials stay behind when that changes the scheme,
  // the host or the port. Redirect error: a Location that does not resolve to an address (the
  // address that answered), a redirect past `max_redirects` in a row or to a scheme other than
  // http and https (the address it named).
  std::expected<Step, HttpClientError> answered(int status, const HeaderList& fields);

  // Where the next request goes, as given (credentials and all), and the redirects so far.
  const transom::Url& address() const { return current_; }
  int redirects() const { return redirects_; }

 private:
  transom::Url current_;    // where the next request goes, as given
  transom::Url requested_;  // where the last one went, without credentials
  HeaderList headers_;
  std::optional<HeaderField> authorization_;
  int max_redirects_;
  int redirects_ = 0;
};

}  // namespace brimvale::update
