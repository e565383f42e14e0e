// The HTTPS client's response heads and redirects, without a socket: the input is the header
// lines of one answer after another, as curl hands them over, for a GET whose address and header
// list carry credentials. Each hop runs the client's own road (response_head.hpp): the request's
// fields, the head read line by line (interim 1xx heads, trailer fields, the transfer coding), the
// announced Content-Length, and what the final head decides (answered, a redirect error, or the
// next address with or without the credentials).
//   input: [address][redirect bound] then the hops' lines, one hop after another, split at NUL
// Properties: credentials go only to the scheme, host and port they were given for, from the
// first request on; every other field goes everywhere; a finished head has a final status and
// changes no more; the head holds no more than the lines it was given; a coding other than
// chunked is refused with the rules' text; a redirect is followed only within its bound and to
// http or https.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/update/address.hpp"
#include "brimvale/update/download.hpp"
#include "fuzz_check.hpp"
#include "response_head.hpp"

namespace {

namespace bu = brimvale::update;

// Where the GET starts: with credentials in the address or without, default ports or not.
constexpr std::string_view kStarts[] = {
    "https://me:secret@feed.example/latest.json",
    "https://feed.example/latest.json",
    "http://me:secret@feed.example:8080/a/b?c=d",
    "https://me@[::1]:8443/x",
    "http://10.0.0.7/",
    "https://me:secret@feed.example:443/latest.json",
};

const bu::HeaderList& header_list() {
  static const bu::HeaderList list{
      {"Cookie", "session=s3cret"}, {"proxy-authorization", "Basic cHJveHk6cHc="}, {"X-Other", "on"}};
  return list;
}

bool same_origin(const transom::Url& a, const transom::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

bool has_credentials(const transom::Url& u) { return !u.username().empty() || !u.password().empty(); }

std::size_t count(const bu::HeaderList& fields, std::string_view name) {
  std::size_t n = 0;
  for (const auto& f : fields.fields()) n += bu::header_name_equal(f.name, name);
  return n;
}

const std::string* value_of(const bu::HeaderList& fields, std::string_view name) {
  const auto* f = fields.find(name);
  return f ? &f->value : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// The transfer codings of a head's Transfer-Encoding fields, in order, trimmed and in lower case.
std::vector<std::string> codings(const bu::HeaderList& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields.fields()) {
    if (!bu::header_name_equal(f.name, "Transfer-Encoding")) continue;
    std::size_t start = 0;
    while (start <= f.value.size()) {
      std::size_t end = f.value.find(',', start);
      if (end == std::string::npos) end = f.value.size();
      std::string_view item(f.value.data() + start, end - start);
      while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
      while (!item.empty() && is_blank(item.back())) item.remove_suffix(1);
      if (!item.empty()) out.push_back(lowered(item));
      start = end + 1;
    }
  }
  return out;
}

// Content-Length as the download reads it: "+"? digits, within 64 bits.
void check_content_length(const std::string& value) {
  const auto parsed = bu::parse_content_length(value);
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t expected = 0;
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  if (all_digits && ec == std::errc() && end == digits.data() + digits.size()) {
    FUZZ_CHECK(parsed == expected);
  } else {
    FUZZ_CHECK(!parsed.has_value());
  }
}

// Reads one hop's lines; checks the head's own properties. Nothing when no final head arrived.
std::optional<bu::ResponseHeadReader> read_head(std::string_view text) {
  bu::ResponseHeadReader head;
  std::size_t lines = 0, bytes = 0;
  std::optional<std::size_t> done_after;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    if (head.done()) {
      // Trailer fields and whatever follows change nothing of a finished head.
      const int status = head.status();
      const bu::HeaderList fields = head.fields();
      const std::string coding = head.refused_coding();
      FUZZ_CHECK(!head.feed(line));
      FUZZ_CHECK(head.status() == status && head.fields() == fields && head.refused_coding() == coding);
      continue;
    }
    ++lines;
    bytes += line.size();
    const bool ended = head.feed(line);
    FUZZ_CHECK(ended == head.done());
    if (ended) {
      FUZZ_CHECK(line == "\r\n" || line == "\n");
      done_after = lines;
    }
  }
  if (!head.done()) return std::nullopt;

  // A final status: an interim head never ends the answer's head.
  FUZZ_CHECK(head.status() < 100 || head.status() >= 200);
  // The head holds no more than it was given: the bound curl puts on a head bounds it.
  std::size_t held = 0;
  for (const auto& f : head.fields().fields()) {
    FUZZ_CHECK(f.name.find(':') == std::string::npos);
    FUZZ_CHECK(f.value.empty() || (!is_blank(f.value.front()) && !is_blank(f.value.back())));
    FUZZ_CHECK(!f.sensitive);
    held += f.name.size() + f.value.size();
  }
  FUZZ_CHECK(head.fields().size() < *done_after);
  FUZZ_CHECK(held <= bytes);

  // The transfer coding: the first that is not chunked, refused with the rules' text.
  std::string first_foreign;
  for (const auto& c : codings(head.fields()))
    if (c != "chunked") {
      first_foreign = c;
      break;
    }
  FUZZ_CHECK(head.refused_coding() == first_foreign);
  if (!first_foreign.empty())
    FUZZ_CHECK(bu::transfer_coding_refusal(head.refused_coding()) ==
               "the transfer coding \"" + first_foreign + "\" is not supported");

  if (const std::string* length = value_of(head.fields(), "Content-Length")) check_content_length(*length);
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto start = transom::parse_url(kStarts[data[0] % std::size(kStarts)]);
  FUZZ_CHECK(start.has_value());
  const int max_redirects = data[1] % 12;
  std::string_view rest = brimvale::fuzz::as_text(data + 2, size - 2);

  const bu::HttpClientSettings settings;
  bu::RedirectRoad road(*start, header_list(), max_redirects);
  const transom::Url first = *start;
  // The address whose Authorization the requests carry, and whether every hop so far kept to the
  // first request's scheme, host and port.
  std::optional<transom::Url> authorization_for;
  std::optional<transom::Url> previous;
  bool all_at_first_origin = true;
  std::string previous_authorization;

  for (int hop = 0;; ++hop) {
    const transom::Url given = road.address();
    auto request = road.next_request(settings);
    if (!request) {
      FUZZ_CHECK(request.error().kind == bu::HttpErrorKind::Request);
      FUZZ_CHECK(hop > 0);  // every start above can be asked
      break;
    }
    const transom::Url& url = request->url;
    FUZZ_CHECK(!has_credentials(url));
    FUZZ_CHECK(url.scheme() == "http" || url.scheme() == "https");
    FUZZ_CHECK(url.host() && !url.host()->empty());
    if (previous && !same_origin(*previous, url)) all_at_first_origin = false;
    if (!same_origin(first, url)) all_at_first_origin = false;

    // What goes out: the header list's own fields everywhere; its credentials only while every
    // hop kept to the first one's scheme, host and port.
    const bu::HeaderList& fields = request->fields;
    FUZZ_CHECK(count(fields, "X-Other") == 1);
    FUZZ_CHECK(count(fields, "Accept") == 1 && count(fields, "User-Agent") == 1);
    FUZZ_CHECK(count(fields, "Cookie") == (all_at_first_origin ? 1u : 0u));
    FUZZ_CHECK(count(fields, "Proxy-Authorization") == (all_at_first_origin ? 1u : 0u));
    // The Authorization: made from credentials in the address asked (they replace earlier ones),
    // or carried from the one before only within one scheme, host and port.
    const bu::RequestTarget target = bu::request_target(given);
    if (target.authorization) authorization_for = url;
    else if (authorization_for && previous && !same_origin(*previous, url)) authorization_for.reset();
    FUZZ_CHECK(count(fields, "Authorization") <= 1);
    const std::string* authorization = value_of(fields, "Authorization");
    FUZZ_CHECK((authorization != nullptr) == authorization_for.has_value());
    if (authorization) {
      FUZZ_CHECK(same_origin(*authorization_for, url));
      if (!target.authorization) FUZZ_CHECK(*authorization == previous_authorization);
      previous_authorization = *authorization;
    }
    previous = url;

    // The answer's head: this hop's lines, up to the next NUL.
    const std::size_t cut = rest.find('\0');
    const std::string_view lines = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    auto head = read_head(lines);
    if (!head) break;  // the transfer ended without a head: a Request error

    const bool redirect_status = head->status() == 301 || head->status() == 302 || head->status() == 303 ||
                                 head->status() == 307 || head->status() == 308;
    const bool has_location = head->fields().find("Location") != nullptr;
    auto step = road.answered(head->status(), head->fields());
    if (!step) {
      FUZZ_CHECK(step.error().kind == bu::HttpErrorKind::Redirect);
      FUZZ_CHECK(redirect_status && has_location);
      FUZZ_CHECK(step.error().url.has_value());
      break;
    }
    if (*step == bu::RedirectRoad::Step::Answered) {
      FUZZ_CHECK(!redirect_status || !has_location);
      break;
    }
    FUZZ_CHECK(redirect_status && has_location);
    FUZZ_CHECK(road.redirects() == hop + 1 && road.redirects() <= max_redirects);
    FUZZ_CHECK(road.address().scheme() == "http" || road.address().scheme() == "https");
  }
  return 0;
}
