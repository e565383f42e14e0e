// The response heads and the redirect road of the HTTPS client (see response_head.hpp).
#include "response_head.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "brimvale/update/address.hpp"
#include "header_text.hpp"

namespace brimvale::update {

namespace {

// The first transfer coding of the head's Transfer-Encoding fields that is not chunked, or "".
// The client asks for none (it sends no TE field), and a server may then use chunked alone; a
// body in any other coding is refused rather than decoded: what the signature check and the feed
// reader are given is the body as served, never one that curl has inflated on its own (which
// also makes a small answer a large one).
std::string foreign_transfer_coding(const HeaderList& fields) {
  std::string foreign;
  for (const HeaderField& f : fields.fields()) {
    if (!header_name_equal(f.name, "Transfer-Encoding")) continue;
    for_each_list_item(f.value, [&](std::string_view coding) {
      if (foreign.empty() && lower(coding) != "chunked") foreign = lower(coding);
    });
  }
  return foreign;
}

bool redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Location resolved against the address that answered, with curl's URL parser.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return out;
}

// The fields a request carries: the Authorization from the address's credentials, then the
// header list (each of its names replacing what is there; a name the list holds twice goes out
// twice, in order), then the defaults it lacks.
HeaderList request_fields(const std::optional<HeaderField>& authorization, const HeaderList& headers,
                          const HttpClientSettings& s) {
  HeaderList out;
  if (authorization && !headers.contains(authorization->name)) out.append(*authorization);
  for (const auto& f : headers.fields()) out.append(f);
  for (const auto& f : s.default_headers.fields())
    if (!out.contains(f.name)) out.append(f);
  if (!out.contains("User-Agent")) out.append({"User-Agent", s.user_agent});
  return out;
}

}  // namespace

bool ResponseHeadReader::feed(std::string_view line) {
  if (done_) return false;  // trailer fields: skipped
  if (line.starts_with("HTTP/")) {
    fields_ = HeaderList();
    in_head_ = true;
    auto sp = line.find(' ');
    status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    in_head_ = false;
    if (status_ >= 200 || status_ < 100) {  // 1xx heads are interim
      done_ = true;
      refused_coding_ = foreign_transfer_coding(fields_);
      return true;
    }
  } else if (in_head_) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      fields_.append({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return false;
}

std::string transfer_coding_refusal(std::string_view coding) {
  return "the transfer coding \"" + std::string(coding) + "\" is not supported";
}

bool keeps_credentials(const transom::Url& from, const transom::Url& to) {
  return to.scheme() == from.scheme() && to.host() == from.host() && to.port_or_default() == from.port_or_default();
}

std::expected<RedirectRoad::Request, HttpClientError> RedirectRoad::next_request(const HttpClientSettings& settings) {
  RequestTarget target = request_target(current_);
  if (target.authorization) authorization_ = target.authorization;
  // Credentials that did not become a header (a user name that is not UTF-8) are not sent
  // either: the transport would otherwise make its own Authorization of them.
  target.url.clear_credentials();
  requested_ = target.url;
  if ((target.url.scheme() != "http" && target.url.scheme() != "https") || !target.url.host() ||
      target.url.host()->empty())
    return std::unexpected(HttpClientError(HttpErrorKind::Request, target.url.str()));
  return Request{std::move(target.url), request_fields(authorization_, headers_, settings)};
}

std::expected<RedirectRoad::Step, HttpClientError> RedirectRoad::answered(int status, const HeaderList& fields) {
  const HeaderField* location = fields.find("Location");
  if (!redirect_status(status) || !location) return Step::Answered;
  std::optional<transom::Url> next_url;
  if (auto next = resolve_location(requested_.str(), location->value)) {
    if (auto parsed = transom::parse_url(*next)) next_url = std::move(*parsed);
  }
  if (!next_url) return std::unexpected(HttpClientError(HttpErrorKind::Redirect, requested_.str()));
  if (redirects_ + 1 > max_redirects_ || (next_url->scheme() != "http" && next_url->scheme() != "https"))
    return std::unexpected(HttpClientError(HttpErrorKind::Redirect, next_url->str()));
  // Credentials stay with the scheme, host and port they were given for: a redirect from
  // https to http on the same host and port would otherwise send them in the clear. Those
  // of the header list go as well: a session cookie or a proxy's credentials are as much
  // the first host's as an Authorization.
  if (!keeps_credentials(requested_, *next_url)) {
    authorization_.reset();
    HeaderList kept;
    for (const auto& f : headers_.fields())
      if (!std::ranges::any_of(CREDENTIAL_FIELDS, [&](std::string_view n) { return header_name_equal(f.name, n); }))
        kept.append(f);
    headers_ = std::move(kept);
  }
  current_ = std::move(*next_url);
  ++redirects_;
  return Step::Redirected;
}

}  // namespace brimvale::update
