// The feed request, the download and the HTTPS client itself, each against the real test
// service on 127.0.0.1 (and real proxies for the proxy paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "transom/base64.hpp"
#include "brimvale/update/component.hpp"
#include "brimvale/update/download.hpp"
#include "brimvale/update/feed.hpp"
#include "brimvale/update/http_client.hpp"
#include "test_service.hpp"
#include "transom/async.hpp"

namespace bu = brimvale::update;
using brimvale::testing::HttpsTestService;
using json = nlohmann::json;

namespace {

// Runs a task on the shell's runtime and waits for it, within a bound.
template <class T>
T run(asio::awaitable<T> task, std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto future = asio::co_spawn(transom::runtime_executor(), std::move(task), asio::use_future);
  if (future.wait_for(bound) != std::future_status::ready) throw std::runtime_error("the task did not end in time");
  return future.get();
}

transom::Url url(const std::string& text) {
  auto u = transom::parse_url(text);
  if (!u) throw std::runtime_error("bad test URL " + text);
  return *u;
}

bu::UpdateClient client(std::vector<std::string> endpoints, const char* version = "1.0.2") {
  bu::UpdateClient c;
  for (auto& e : endpoints) c.endpoints.push_back(url(e));
  c.current_version = *transom::parse_version(version);
  c.app_name = "Brimvale";
  c.arch = "x86_64";
  c.extract_folder = "/opt/brimvale";
  return c;
}

json release(const std::string& installer) {
  return {{"version", "1.0.3"},
          {"platforms", {{"windows-x86_64", {{"url", installer}, {"signature", "sig"}}}}}};
}

// A feed body of exactly `size` bytes: the release, then the blanks that may follow it.
std::string padded(const std::string& release_text, std::size_t size) {
  if (release_text.size() > size) throw std::runtime_error("the release is longer than the padded body");
  return release_text + std::string(size - release_text.size(), ' ');
}

std::string dead_url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(brimvale::testing::free_port()) + path; }

int count_on(const json& requests, const std::string& path) {
  int n = 0;
  for (const auto& r : requests)
    if (r["request_line"].get<std::string>().find(" " + path + " ") != std::string::npos) ++n;
  return n;
}

std::string header(const json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (bu::header_name_equal(h[0].get<std::string>(), name)) return h[1];
  return "<none>";
}

struct Trust {
  Trust() { bu::trust_extra_authority_for_tests(brimvale::testing::test_ca_dir() / "ca.pem"); }
};

class Http : public ::testing::Test {
 protected:
  Trust trust;
  HttpsTestService service;
};

// ---- the feed request's answer table, two endpoints -----------------------------------------

TEST_F(Http, AnswerTableWithTwoEndpoints) {
  const std::string valid = release("https://a.invalid/first.exe").dump();
  const std::string valid_b = release("https://b.invalid/second.exe").dump();
  json long_release = release("https://a.invalid/first.exe");
  long_release["notes"] = std::string(3000, 'n');
  std::string deep_ok(127, '['), deep_bad(128, '[');
  deep_ok += std::string(127, ']');
  deep_bad += std::string(128, ']');
  // The feed's bounds, shortened: 4 KiB of body, and at least 16 bytes in every 3 s (room for a
  // whole TLS exchange on a loaded machine). A peer that trickles sends a byte every 300 ms; one
  // that is slow but keeps moving, 32 every 50 ms, for longer than a window.
  const bu::TransferLimits limits{.max_body = 4096, .window = std::chrono::seconds(3), .floor_bytes = 16};
  const json trickle{{"every", 0.3}};
  const json trickle_body{{"every", 0.3}, {"from", "body"}};
  const json moving{{"every", 0.05}, {"bytes", 32}};
  const std::string below = ": fewer than 16 bytes received in 3000 ms";
  struct Case {
    const char* name;
    json a;           // the first endpoint's answer, null: unreachable, "silent": the silent port
    json b;           // the second endpoint's answer, null: unreachable
    std::string want; // "offer <installer>", "none", or the error message ("A"/"B": the endpoint's address)
    bool b_asked;
  };
  const Case cases[] = {
      {"unreachable then a release", nullptr, {{"body", valid_b}}, "offer https://b.invalid/second.exe", true},
      {"unreachable then 404", nullptr, {{"status", 404}}, "error sending request for url (A)", true},
      {"500 then 404", {{"status", 500}}, {{"status", 404}}, "Could not fetch a valid release JSON from the remote", true},
      {"no release then unreachable", {{"body", "{\"x\": 1}"}}, nullptr, "error sending request for url (B)", true},
      {"refused then a release", {{"body", "[1,2,3]"}}, {{"body", valid_b}}, "offer https://b.invalid/second.exe", true},
      {"204 first", {{"status", 204}}, {{"body", valid_b}}, "none", false},
      {"unreachable then 204", nullptr, {{"status", 204}}, "none", true},
      {"html page", {{"body", "<html></html>"}}, {{"body", valid_b}}, "error decoding response body for url (A)", false},
      {"empty body", {{"body", ""}}, {{"body", valid_b}}, "error decoding response body for url (A)", false},
      {"trailing line feed", {{"body", valid + "\n \t\r\n"}}, nullptr, "offer https://a.invalid/first.exe", false},
      {"trailing character", {{"body", valid + " x"}}, {{"body", valid_b}}, "error decoding response body for url (A)", false},
      {"203", {{"status", 203}, {"body", valid}}, nullptr, "offer https://a.invalid/first.exe", false},
      {"206", {{"status", 206}, {"body", valid}}, nullptr, "offer https://a.invalid/first.exe", false},
      {"127 levels", {{"body", deep_ok}}, {{"status", 404}}, "json", true},
      {"128 levels", {{"body", deep_bad}}, {{"body", valid_b}}, "error decoding response body for url (A)", false},
      {"cut mid-body", {{"body", valid}, {"cut_after", 10}}, {{"body", valid_b}}, "request or response body error for url (A)", false},
      {"not newer", {{"body", json{{"version", "1.0.2"}, {"url", "https://x.invalid/"}, {"signature", "s"}}.dump()}}, nullptr, "none", false},
      {"NUL after the value", {{"body", valid + std::string(1, '\0') + "<html>"}}, {{"body", valid_b}},
       "error decoding response body for url (A)", false},
      {"silent then a release", "silent", {{"body", valid_b}}, "offer https://b.invalid/second.exe", true},
      {"silent then 404", "silent", {{"status", 404}}, "error sending request for url (A)" + below, true},
      {"trickled head then 404", {{"body", valid}, {"trickle", trickle}}, {{"status", 404}},
       "error sending request for url (A)" + below, true},
      {"trickled body", {{"body", valid}, {"trickle", trickle_body}}, {{"body", valid_b}},
       "request or response body error for url (A)" + below, false},
      {"endless body", {{"endless", true}}, {{"body", valid_b}},
       "request or response body error for url (A): the body is larger than 4096 bytes", false},
      // The bound itself is a body that may be had; one byte more is not.
      {"a body of exactly the bound", {{"body", padded(valid, 4096)}}, nullptr, "offer https://a.invalid/first.exe", false},
      {"a body one byte over the bound", {{"body", padded(valid, 4097)}}, {{"body", valid_b}},
       "request or response body error for url (A): the body is larger than 4096 bytes", false},
      {"slow but moving, longer than a window", {{"body", long_release.dump()}, {"trickle", moving}}, nullptr,
       "offer https://a.invalid/first.exe", false},
      // A body is read as served: a content coding is not undone, one in a transfer coding but
      // chunked is refused.
      {"gzip content coding", {{"body", valid}, {"gzip", "content"}}, {{"body", valid_b}},
       "error decoding response body for url (A)", false},
      {"gzip transfer coding", {{"body", valid}, {"gzip", "transfer"}}, {{"body", valid_b}},
       "request or response body error for url (A): the transfer coding \"gzip\" is not supported", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pa = "/a" + std::to_string(n), pb = "/b" + std::to_string(n);
    ++n;
    const std::string a = c.a.is_null() ? dead_url(pa) : c.a == "silent" ? service.url_on(service.silent_port, pa) : service.url(pa);
    const std::string b = c.b.is_null() ? dead_url(pb) : service.url(pb);
    if (c.a.is_object()) service.script(pa, c.a);
    if (!c.b.is_null()) service.script(pb, c.b);
    auto cl = client({a, b});
    auto result = run(bu::feed_query(cl, bu::request_settings(cl, "nsis"), limits));
    std::string got;
    if (!result) {
      got = result.error().kind() == bu::UpdateErrorKind::Json ? "json" : bu::update_error_message(result.error());
    } else {
      got = *result ? "offer " + (*result)->download_url.str() : "none";
    }
    std::string want = c.want;
    if (auto at = want.find("(A)"); at != std::string::npos) want.replace(at, 3, "(" + a + ")");
    if (auto at = want.find("(B)"); at != std::string::npos) want.replace(at, 3, "(" + b + ")");
    EXPECT_EQ(got, want);
    EXPECT_EQ(count_on(service.requests(), pb), c.b_asked && !c.b.is_null() ? 1 : 0);
  }
}

TEST_F(Http, TheComponentsFeedEntryOwnsWhatItIsGiven) {
  // The check hands the entry its client and request settings, and may release them before the
  // query first runs. Made again in the same place, other settings must not reach the query.
  service.script("/given", {{"body", release("https://a.invalid/given.exe").dump()}});
  service.script("/later", {{"body", release("https://a.invalid/later.exe").dump()}});
  auto component = bu::update_component();
  ASSERT_TRUE(component) << bu::update_error_message(component.error());
  std::optional<bu::UpdateClient> cl(client({service.url("/given")}));
  std::optional<bu::RequestSettings> request(bu::request_settings(*cl, "nsis"));
  auto task = (*component)->feed_query(*cl, *request, bu::FEED_LIMITS);
  cl.emplace(client({service.url("/later")}));
  request.emplace(bu::request_settings(*cl, "msi"));
  auto result = run(std::move(task));
  ASSERT_TRUE(result && *result) << (result ? "no update" : bu::update_error_message(result.error()));
  EXPECT_EQ((*result)->download_url.str(), "https://a.invalid/given.exe");
  EXPECT_EQ(count_on(service.requests(), "/later"), 0);
}

TEST_F(Http, BadUrlAfterPlaceholdersEndsAtOnce) {
  // A placeholder in the host filled with a text no host may hold: BadUrl at once, even though
  // the next endpoint would answer.
  auto cl = client({"https://{{arch}}.example/feed", service.url("/never")});
  bu::RequestSettings request = bu::request_settings(cl, "nsis");
  request.arch = "bad host";
  auto result = run(bu::feed_request(cl, request));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), bu::UpdateErrorKind::BadUrl);
  EXPECT_EQ(count_on(service.requests(), "/never"), 0);
}

// ---- the request as the endpoint receives it ------------------------------------------------

TEST_F(Http, RequestAsReceived) {
  service.script("/feed/1.0.2%2Bbuild.5/windows", {{"status", 204}});
  const std::string endpoint = "https://user:p%40ss@127.0.0.1:" + std::to_string(service.main_port) +
                               "/feed/{{current_version}}/{{target}}?v={{current_version}}&a={{arch}}&b={{bundle_type}}";
  auto cl = client({endpoint}, "1.0.2+build.5");
  cl.headers.append({"X-Extra", "yes"});
  cl.headers.append({"X-A", "1"});
  cl.headers.append({"X-A", "2"});
  auto result = run(bu::feed_request(cl, bu::request_settings(cl, "nsis")));
  ASSERT_TRUE(result) << bu::update_error_message(result.error());
  EXPECT_FALSE(*result);  // 204: no update
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& r = requests[0];
  EXPECT_EQ(r["request_line"], "GET /feed/1.0.2%2Bbuild.5/windows?v=1.0.2%2Bbuild.5&a=x86_64&b=nsis HTTP/1.1");
  EXPECT_EQ(header(r, "Authorization"), "Basic " + transom::base64_encode("user:p@ss"));
  EXPECT_EQ(header(r, "Accept"), "application/json");
  EXPECT_EQ(header(r, "User-Agent"), "brimvale-updater-core/1.0.2");
  EXPECT_EQ(header(r, "X-Extra"), "yes");
  std::vector<std::string> repeated;  // a name the list holds twice goes out twice, in order
  for (const auto& h : r["headers"])
    if (h[0] == "X-A") repeated.push_back(h[1]);
  EXPECT_EQ(repeated, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(header(r, "Host"), "127.0.0.1:" + std::to_string(service.main_port));
  EXPECT_EQ(header(r, "Accept-Encoding"), "<none>");
  EXPECT_EQ(header(r, "Cookie"), "<none>");
  EXPECT_EQ(r["alpn"], json::array({"http/1.1"}));
  EXPECT_TRUE(r["tls"] == "TLSv1.3" || r["tls"] == "TLSv1.2") << r["tls"];
  EXPECT_TRUE(bu::tls_setup_installed());

  // A user name that is not UTF-8 once decoded: no Authorization at all.
  service.script("/raw", {{"status", 204}});
  auto raw = client({"https://%FF:pw@127.0.0.1:" + std::to_string(service.main_port) + "/raw"});
  ASSERT_TRUE(run(bu::feed_request(raw, bu::request_settings(raw, "nsis"))));
  EXPECT_EQ(header(service.requests().back(), "Authorization"), "<none>");
}

TEST_F(Http, PreReleaseVersionAndPathPlaceholderSentUnchanged) {
  service.script("/v/2.0.0-beta.1", {{"status", 204}});
  auto cl = client({service.url("/v/{{current_version}}")}, "2.0.0-beta.1");
  auto result = run(bu::feed_request(cl, bu::request_settings(cl, "nsis")));
  ASSERT_TRUE(result);
  EXPECT_EQ(service.requests()[0]["request_line"], "GET /v/2.0.0-beta.1 HTTP/1.1");
}

// ---- certificates and the dangerous flags ---------------------------------------------------

TEST_F(Http, CertificatesAndDangerousFlags) {
  service.script("/t", {{"status", 204}});
  struct Case {
    const char* name;
    std::uint16_t port;
    bool invalid_certs, invalid_hostnames;
    std::string want;  // "none" or the error message ("U": the address)
    bool received;
  };
  const Case cases[] = {
      {"trusted", service.main_port, false, false, "none", true},
      {"untrusted certificate", service.rogue_port, false, false, "error sending request for url (U)", false},
      {"wrong host name", service.wrong_port, false, false, "error sending request for url (U)", false},
      {"untrusted, certificates accepted", service.rogue_port, true, false, "none", true},
      {"wrong name, everything accepted", service.wrong_port, true, true, "none", true},
      {"host-name flag alone cannot be built", service.wrong_port, false, true, "builder error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear();
    const std::string u = service.url_on(c.port, "/t");
    auto cl = client({u});
    cl.accept_invalid_certs = c.invalid_certs;
    cl.accept_invalid_hostnames = c.invalid_hostnames;
    auto result = run(bu::feed_request(cl, bu::request_settings(cl, "nsis")));
    std::string want = c.want;
    if (auto at = want.find("(U)"); at != std::string::npos) want.replace(at, 3, "(" + u + ")");
    EXPECT_EQ(result ? std::string("none") : bu::update_error_message(result.error()), want);
    // A refused certificate ends the handshake: the service never sees a request.
    EXPECT_EQ(service.requests().size(), c.received ? 1u : 0u);
  }
}

// ---- redirects ------------------------------------------------------------------------------

TEST_F(Http, TenRedirectsFollowedTheEleventhFails) {
  for (int i = 0; i < 11; ++i)
    service.script("/r" + std::to_string(i), {{"status", i % 2 ? 307 : 302}, {"headers", {{"Location", "/r" + std::to_string(i + 1)}}}});
  service.script("/r11", {{"body", "end"}});
  service.script("/ftp", {{"status", 301}, {"headers", {{"Location", "ftp://127.0.0.1/file"}}}});
  auto http = bu::HttpClient::build(bu::make_client_settings(false, false, std::nullopt, true, std::nullopt, nullptr));
  ASSERT_TRUE(http);
  // From /r1: ten redirects to /r11.
  auto ten = run(http->get(url(service.url("/r1")), {}));
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->head().url.str(), service.url("/r11"));
  EXPECT_EQ(run(ten->read_all()).value(), "end");
  // From /r0: the eleventh redirect fails.
  auto eleven = run(http->get(url(service.url("/r0")), {}));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, bu::HttpErrorKind::Redirect);
  EXPECT_EQ(count_on(service.requests(), "/r11"), 1);
  // Only to http and https.
  auto ftp = run(http->get(url(service.url("/ftp")), {}));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message(), "error following redirect for url (ftp://127.0.0.1/file)");
}

TEST_F(Http, AnEleventhRedirectMakesTheNextEndpointAsked) {
  for (int i = 0; i < 11; ++i)
    service.script("/x" + std::to_string(i), {{"status", 302}, {"headers", {{"Location", "/x" + std::to_string(i + 1)}}}});
  service.script("/x11", {{"status", 204}});
  service.script("/second", {{"body", release("https://b.invalid/second.exe").dump()}});
  auto cl = client({service.url("/x0"), service.url("/second")});
  auto result = run(bu::feed_query(cl, bu::request_settings(cl, "nsis")));
  ASSERT_TRUE(result) << bu::update_error_message(result.error());
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->download_url.str(), "https://b.invalid/second.exe");
}

TEST_F(Http, CredentialsStayWithTheirHost) {
  // The same scheme, host and port keep the Authorization made from the address, and the
  // credential fields of the header list; plain HTTP on the same host and port gets none of
  // them, nor does another port. Other fields go on.
  service.script("/c0", {{"status", 302}, {"headers", {{"Location", "/c1"}}}});
  service.script("/c1", {{"status", 302}, {"headers", {{"Location", service.url_on(service.main_port, "/c1b", false)}}}});
  service.script("/c1b", {{"status", 302}, {"headers", {{"Location", service.url_on(service.plain_port, "/c2", false)}}}});
  service.script("/c2", {{"status", 204}});
  auto http = bu::HttpClient::build(bu::make_client_settings(false, false, std::nullopt, true, std::nullopt, nullptr));
  const bu::HeaderList fields{{"Cookie", "session=s3cret"}, {"proxy-authorization", "Basic cHJveHk6cHc="}, {"X-Other", "on"}};
  auto r = run(http->get(url("https://me:secret@127.0.0.1:" + std::to_string(service.main_port) + "/c0"), fields));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status(), 204);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(requests[i]["request_line"]);
    const bool first_host = i < 2;
    EXPECT_EQ(header(requests[i], "Authorization"), first_host ? "Basic " + transom::base64_encode("me:secret") : "<none>");
    EXPECT_EQ(header(requests[i], "Cookie"), first_host ? "session=s3cret" : "<none>");
    EXPECT_EQ(header(requests[i], "Proxy-Authorization"), first_host ? "Basic cHJveHk6cHc=" : "<none>");
    EXPECT_EQ(header(requests[i], "X-Other"), "on");
  }
  EXPECT_EQ(requests[2]["port"], "main");
  EXPECT_EQ(requests[2]["tls"], nullptr);  // in the clear
  EXPECT_EQ(requests[3]["port"], "plain");

  // One redirect each, from https://127.0.0.1:<main>: the credentials reach the next address
  // only when its scheme, its host and its port are all the first's; a change of any one of
  // them alone is another owner. "localhost" is the same machine under another name, and the
  // second service's port another server of the same host, both with a certificate valid there.
  HttpsTestService other;
  const std::string port = std::to_string(service.main_port);
  struct Hop {
    const char* name;
    std::string location;
    HttpsTestService* target;  // the service that answers there
    bool kept;
  };
  const Hop hops[] = {
      {"the same scheme, host and port", "https://127.0.0.1:" + port + "/to", &service, true},
      {"another scheme", "http://127.0.0.1:" + port + "/to", &service, false},
      {"another host", "https://localhost:" + port + "/to", &service, false},
      {"another port", other.url("/to"), &other, false},
  };
  for (const Hop& h : hops) {
    SCOPED_TRACE(h.name);
    service.clear();
    other.clear();
    service.script("/from", {{"status", 302}, {"headers", {{"Location", h.location}}}});
    h.target->script("/to", {{"status", 204}});
    auto hop = run(http->get(url("https://me:secret@127.0.0.1:" + port + "/from"), fields));
    ASSERT_TRUE(hop) << hop.error().message();
    EXPECT_EQ(hop->status(), 204);
    EXPECT_EQ(hop->head().url.str(), h.location);
    const json received = h.target->requests();
    const auto to = std::ranges::find_if(received, [](const json& r) { return r["request_line"] == "GET /to HTTP/1.1"; });
    ASSERT_NE(to, received.end()) << received.dump();
    EXPECT_EQ(header(*to, "Authorization"), h.kept ? "Basic " + transom::base64_encode("me:secret") : "<none>");
    EXPECT_EQ(header(*to, "Cookie"), h.kept ? "session=s3cret" : "<none>");
    EXPECT_EQ(header(*to, "Proxy-Authorization"), h.kept ? "Basic cHJveHk6cHc=" : "<none>");
    EXPECT_EQ(header(*to, "X-Other"), "on");
  }
}

TEST_F(Http, TimeLimitIsAFailureBeforeAResponse) {
  service.script("/late", {{"status", 204}, {"hold", true}});
  service.script("/second", {{"body", release("https://b.invalid/second.exe").dump()}});
  // The limit holds for each endpoint's request as a whole: the second endpoint's, a whole TLS
  // exchange, must fit in it too, also on a slow machine under the sanitizers.
  auto cl = client({service.url("/late"), service.url("/second")});
  cl.timeout = std::chrono::milliseconds(1500);
  auto result = run(bu::feed_query(cl, bu::request_settings(cl, "nsis")));
  service.release();
  ASSERT_TRUE(result) << bu::update_error_message(result.error());
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->download_url.str(), "https://b.invalid/second.exe");
  // With the only endpoint late: its time-limit error is the result.
  auto only = client({service.url("/late")});
  only.timeout = std::chrono::milliseconds(1500);
  service.script("/late", {{"status", 204}, {"hold", true}, {"delay", 5}});
  auto late = run(bu::feed_query(only, bu::request_settings(only, "nsis")));
  ASSERT_FALSE(late);
  EXPECT_EQ(bu::update_error_message(late.error()), "error sending request for url (" + service.url("/late") + ")");
}

// ---- proxies --------------------------------------------------------------------------------

TEST_F(Http, Proxies) {
  brimvale::testing::ConnectProxy connect;
  brimvale::testing::SocksProxy socks;
  service.script("/p", {{"status", 204}});
  const std::string good = "http://127.0.0.1:" + std::to_string(connect.port);
  const std::string dead = "http://127.0.0.1:" + std::to_string(brimvale::testing::free_port());
  const char* vars[] = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                        "NO_PROXY", "no_proxy", "REQUEST_METHOD"};
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    bool no_proxy_flag = false;
    std::string fixed;  // a fixed proxy address
    const char* want;   // "ok", "request" (no response), "builder"
  };
  const Case cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", good}}, false, "", "ok"},
      {"HTTPS_PROXY used", {{"HTTPS_PROXY", dead}}, false, "", "request"},
      {"lower case when upper is unset", {{"https_proxy", dead}}, false, "", "request"},
      {"upper case first", {{"HTTPS_PROXY", good}, {"https_proxy", dead}}, false, "", "ok"},
      {"upper case first, dead", {{"HTTPS_PROXY", dead}, {"https_proxy", good}}, false, "", "request"},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", dead}}, false, "", "ok"},
      {"ALL_PROXY fallback", {{"ALL_PROXY", dead}}, false, "", "request"},
      {"ALL_PROXY through", {{"all_proxy", good}}, false, "", "ok"},
      {"NO_PROXY bypass", {{"HTTPS_PROXY", dead}, {"NO_PROXY", "example.com, 127.0.0.1"}}, false, "", "ok"},
      {"REQUEST_METHOD", {{"HTTPS_PROXY", dead}, {"REQUEST_METHOD", "GET"}}, false, "", "ok"},
      {"no-proxy flag", {{"HTTPS_PROXY", dead}}, true, "", "ok"},
      {"no-proxy flag wins over a fixed proxy", {}, true, dead, "ok"},
      {"fixed proxy over the environment", {{"HTTPS_PROXY", good}}, false, dead, "request"},
      {"fixed HTTP proxy", {{"HTTPS_PROXY", dead}}, false, good, "ok"},
      {"fixed SOCKS5 proxy", {}, false, "socks5://127.0.0.1:" + std::to_string(socks.port), "ok"},
      {"fixed SOCKS5h proxy", {}, false, "socks5h://127.0.0.1:" + std::to_string(socks.port), "ok"},
      {"a proxy the client refuses", {}, false, "ftp://127.0.0.1:21", "builder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* v : vars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v.c_str(), 1);
    auto cl = client({service.url("/p")});
    cl.no_proxy = c.no_proxy_flag;
    if (!c.fixed.empty()) cl.proxy = url(c.fixed);
    auto result = run(bu::feed_request(cl, bu::request_settings(cl, "nsis")));
    std::string got = result ? "ok"
                      : std::get<bu::HttpClientError>(result.error().payload()).kind == bu::HttpErrorKind::Builder
                          ? "builder"
                          : "request";
    EXPECT_EQ(got, c.want) << (result ? "" : bu::update_error_message(result.error()));
  }
  for (const char* v : vars) unsetenv(v);
  // The CONNECT proxy really carried the tunnels.
  EXPECT_NE(connect.log().find("CONNECT 127.0.0.1:" + std::to_string(service.main_port)), std::string::npos)
      << connect.log();
}

// ---- the download ---------------------------------------------------------------------------

bu::UpdateOffer offer_for(const std::string& address) {
  bu::UpdateOffer o;
  o.current_version = "1.0.2";
  o.version = "1.0.3";
  o.download_url = url(address);
  o.signature = "sig";
  return o;
}

TEST_F(Http, DownloadAndItsBounds) {
  service.script("/ok", {{"body_size", 300000}});
  // Many times what the client lets wait for its reader, and several growths of the buffer.
  service.script("/big", {{"body_size", 24 * 1000 * 1000 + 7}});
  service.script("/missing", {{"status", 404}, {"body", "gone"}});
  service.script("/teapot", {{"status", 599}});
  service.script("/large", {{"body_size", 5000}});
  service.script("/stall", {{"body_size", 1000}, {"stall_after", 10}, {"stall", 20}});
  service.script("/trickle", {{"body_size", 1000}, {"trickle", {{"every", 0.3}, {"from", "body"}}}});
  service.script("/cut", {{"body_size", 100000}, {"cut_after", 3000}});
  service.script("/empty", {{"status", 204}});
  // Inflated, 64 MB of it would come from a few hundred KB on the wire.
  service.script("/gzip", {{"body_size", 64 * 1000 * 1000}, {"gzip", "transfer"}});
  service.script("/exact", {{"body_size", 4096}});
  service.script("/one-over", {{"body_size", 4097}});
  struct Case {
    const char* path;
    std::string want;  // "bytes N" or the error message ("U": the address)
    bool shortened;    // with the shortened bounds below, else with the download's own
    bool silent = false;  // asked of the silent port
  };
  const Case cases[] = {
      {"/ok", "bytes 300000", false},
      {"/big", "bytes 24000007", false},
      {"/empty", "bytes 0", false},
      {"/missing", "`Download request failed with status: 404 Not Found`", true},
      {"/teapot", "`Download request failed with status: 599 <unknown status code>`", true},
      {"/large", "request or response body error for url (U): the body is larger than 4096 bytes", true},
      {"/exact", "bytes 4096", true},
      {"/one-over", "request or response body error for url (U): the body is larger than 4096 bytes", true},
      {"/stall", "request or response body error for url (U): fewer than 16 bytes received in 3000 ms", true},
      {"/trickle", "request or response body error for url (U): fewer than 16 bytes received in 3000 ms", true},
      {"/silent", "error sending request for url (U): fewer than 16 bytes received in 3000 ms", true, true},
      {"/cut", "request or response body error for url (U)", true},
      {"/gzip", "request or response body error for url (U): the transfer coding \"gzip\" is not supported", true},
  };
  const bu::TransferLimits limits{.max_body = 4096, .window = std::chrono::seconds(3), .floor_bytes = 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string u = c.silent ? service.url_on(service.silent_port, c.path) : service.url(c.path);
    // The task owns what it was made from: it runs after those temporaries are gone.
    auto task = bu::download_update(bu::download_source(offer_for(u)), bu::download_headers({}),
                                    c.shortened ? limits : bu::DOWNLOAD_LIMITS);
    auto result = run(std::move(task));
    std::string want = c.want;
    if (auto at = want.find("(U)"); at != std::string::npos) want.replace(at, 3, "(" + u + ")");
    EXPECT_EQ(result ? "bytes " + std::to_string(result->bytes.size()) : bu::update_error_message(result.error()), want);
    if (result) {  // the body whole, and the digest taken as it arrived is the body's
      EXPECT_TRUE(std::ranges::all_of(result->bytes.bytes(), [](std::uint8_t b) { return b == 'x'; }));
      bu::FileDigester digester;
      digester.update(result->bytes.bytes());
      EXPECT_EQ(digester.finish(), result->digest);
    }
  }
  const json requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(header(requests[0], "Accept"), "application/octet-stream");
  EXPECT_EQ(header(requests[0], "User-Agent"), "brimvale-updater-core/1.0.2");
}

TEST_F(Http, TheFeedAndTheDownloadKeepTheirOwnBounds) {
  // Without bounds of the caller's, each keeps its own: the feed takes a body of exactly 4 MiB and
  // refuses one byte more, saying so; the download takes that and more.
  constexpr std::size_t feed_bound = 4 << 20;
  const std::string valid = release("https://a.invalid/first.exe").dump();
  service.script("/exact", {{"body", padded(valid, feed_bound)}});
  service.script("/over", {{"body", padded(valid, feed_bound + 1)}});
  auto exact = client({service.url("/exact")});
  auto taken = run(bu::feed_query(exact, bu::request_settings(exact, "nsis")));
  ASSERT_TRUE(taken && *taken) << (taken ? "no update" : bu::update_error_message(taken.error()));
  EXPECT_EQ((*taken)->download_url.str(), "https://a.invalid/first.exe");
  auto over = client({service.url("/over")});
  auto refused = run(bu::feed_query(over, bu::request_settings(over, "nsis")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(bu::update_error_message(refused.error()),
            "request or response body error for url (" + service.url("/over") + "): the body is larger than 4194304 bytes");

  service.script("/installer", {{"body_size", feed_bound + 1}});
  auto downloaded = run(bu::download_update(bu::download_source(offer_for(service.url("/installer"))), bu::download_headers({})));
  ASSERT_TRUE(downloaded) << bu::update_error_message(downloaded.error());
  EXPECT_EQ(downloaded->bytes.size(), feed_bound + 1);
}

TEST_F(Http, AContentCodedDownloadIsTakenAsServed) {
  service.script("/packed", {{"body_size", 300000}, {"gzip", "content"}});
  auto result = run(bu::download_update(bu::download_source(offer_for(service.url("/packed"))), bu::download_headers({})));
  ASSERT_TRUE(result) << bu::update_error_message(result.error());
  const auto bytes = result->bytes.bytes();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_LT(bytes.size(), 300000u);
  EXPECT_EQ(bytes[0], 0x1F);  // the gzip stream itself
  EXPECT_EQ(bytes[1], 0x8B);
}

// The coroutine below has a frame too large for Asio's frame cache: g++ 12 then takes its
// aligned_alloc and operator delete for a mismatched pair, wrongly (see update_task.cpp).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
TEST_F(Http, ABoundMetWhileTheReaderCatchesUpEndsTheTransfer) {
  // A reader slower than the network: the client pauses the transfer once 2 MiB wait, and going
  // on hands over what curl held back. With the bound at exactly those 2 MiB, it is met right
  // there; the transfer must end with it at once, not wait for the floor's minute.
  service.script("/eight", {{"body_size", 8 << 20}});
  const bu::TransferLimits limits{.max_body = 2 << 20, .window = std::chrono::seconds(60), .floor_bytes = 16};
  auto http = bu::HttpClient::build(bu::make_client_settings(false, false, std::nullopt, true, std::nullopt, nullptr));
  ASSERT_TRUE(http);
  auto got = run(
      [&]() -> asio::awaitable<std::string> {
        auto response = co_await http->get(url(service.url("/eight")), {}, limits);
        if (!response) co_return response.error().message();
        co_await transom::sleep_for(std::chrono::seconds(1));  // the slow reader
        for (;;) {
          auto piece = co_await response->next_piece();
          if (!piece) co_return piece.error().message();
          if (!*piece) co_return "the whole body";
        }
      }(),
      std::chrono::seconds(30));
  EXPECT_EQ(got, "request or response body error for url (" + service.url("/eight") + "): the body is larger than 2097152 bytes");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(Http, AReaderSlowerThanTheFloorGetsTheWholeBody) {
  // The reader stops for 2.5 s after its first piece: once 2 MiB wait for it the transfer pauses,
  // and no byte comes for two and a half windows. That wait is the reader's, not the peer's, so
  // it is no stall: the whole body arrives. (Plain HTTP: the pause is the same over TLS, and a
  // loaded machine cannot be sure to fit a whole TLS exchange in a window this short.)
  constexpr std::size_t size = 8 * 1000 * 1000;
  service.script("/slow-reader", {{"body_size", size}});
  auto http = bu::HttpClient::build(bu::make_client_settings(false, false, std::nullopt, true, std::nullopt, nullptr));
  ASSERT_TRUE(http);
  const transom::Url address = url(service.url_on(service.plain_port, "/slow-reader", false));
  auto read = [&]() -> asio::awaitable<std::expected<std::string, std::string>> {
    auto response = co_await http->get(address, {}, bu::TransferLimits{.window = std::chrono::seconds(1), .floor_bytes = 16});
    if (!response) co_return std::unexpected(response.error().message());
    std::string body;
    for (;;) {
      auto piece = co_await response->next_piece();
      if (!piece) co_return std::unexpected(piece.error().message() + " after " + std::to_string(body.size()) + " bytes");
      if (!*piece) co_return body;
      const bool first = body.empty();
      body += **piece;
      if (first) co_await transom::sleep_for(std::chrono::milliseconds(2500));
    }
  };
  auto body = run(read());
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), size);
  EXPECT_TRUE(std::ranges::all_of(*body, [](char c) { return c == 'x'; }));
}

TEST_F(Http, WaitingRequestsHoldNoThread) {
  // More requests than the runtime has threads, all waiting for an answer that the service holds
  // back: all of them reach the service while none has been answered.
  service.script("/slow", {{"status", 204}, {"hold", true}});
  constexpr int count = 12;
  std::atomic<int> finished{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < count; ++i) {
    done.push_back(asio::co_spawn(
        transom::runtime_executor(),
        [&]() -> asio::awaitable<void> {
          auto cl = client({service.url("/slow")});
          auto r = co_await bu::feed_request(cl, bu::request_settings(cl, "nsis"));
          EXPECT_TRUE(r);
          ++finished;
        },
        asio::use_future));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t seen = 0;
  while ((seen = service.requests().size()) < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, static_cast<std::size_t>(count));
  EXPECT_EQ(finished.load(), 0);
  service.release();
  for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(finished.load(), count);
}

}  // namespace
