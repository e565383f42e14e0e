// One feed check (a fresh client, one TLS handshake, one GET, the body read as a release and the
// offer chosen) against the same document fetched by the curl program and by one blocking libcurl
// transfer, each with the same TLS settings: HTTP/1.1, TLS 1.2-1.3, the same trust bundle.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "brimvale/update/component.hpp"
#include "brimvale/update/http_client.hpp"
#include "test_service.hpp"
#include "transom/async.hpp"

// posix_spawnp below is handed this process's environment, so the spawned curl sees the same PATH
// and variables.
extern char** environ;
namespace bu = brimvale::update;
using Clock = std::chrono::steady_clock;

namespace {

// Runs once untimed as a warm-up, then `runs` timed calls, and returns the middle of the sorted
// times. With 40 runs that is index 20, the upper of the two middle values. `runs` must be at
// least 1, since an empty list has no middle.
double median_ms(int runs, const std::function<void()>& once) {
  std::vector<double> times;
  once();  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    once();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// This is the libcurl write callback. Reporting all s*n bytes as taken lets the transfer go on
// while the body is dropped; a smaller count would end it with an error.
std::size_t discard(char*, std::size_t s, std::size_t n, void*) { return s * n; }

}  // namespace

int main() {
  brimvale::testing::HttpsTestService service;
  const std::string feed = "/downloads/desktop-latest.json";
  nlohmann::json doc = {{"version", "1.0.3"},
                        {"notes", std::string(2000, 'n')},
                        {"platforms", {{"windows-x86_64", {{"url", "https://127.0.0.1/x.exe"}, {"signature", "s"}}}}}};
  // Version 1.0.3 is above the client's 1.0.2, and the update client's timed run needs that: it
  // aborts unless the check yields an offer.
  service.script(feed, {{"body", doc.dump()}});
  const std::string url = service.url(feed);

  // One trust bundle for all three: the system store and the test authority.
  CURL* probe = curl_easy_init();
  char* system_bundle = nullptr;
  // CURLINFO_CAINFO gives the CA bundle path libcurl uses by default. It is joined with the test
  // authority's certificate into one file that both curl runs load.
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_bundle);
  const std::string bundle = "/tmp/bench-feed-bundle.pem";
  {
    std::ofstream out(bundle);
    out << std::ifstream(system_bundle).rdbuf() << "\n" << std::ifstream(service.ca_file()).rdbuf();
  }
  curl_easy_cleanup(probe);
  bu::trust_extra_authority_for_tests(service.ca_file());

  bu::UpdateClient client;
  client.endpoints.push_back(*transom::parse_url(url));
  client.current_version = *transom::parse_version("1.0.2");
  client.arch = "x86_64";
  const auto request = bu::request_settings(client, "nsis");
  const int runs = 40;
  // The program's road to the feed query: the update component's table (here linked in).
  auto component = bu::update_component();
  if (!component) std::abort();

  const double ours = median_ms(runs, [&] {
    // The feed query coroutine runs on the shell's runtime executor, and use_future lets this
    // thread block in get() until it ends, so each timed run covers the whole check.
    auto f = asio::co_spawn(transom::runtime_executor(), (*component)->feed_query(client, request, bu::FEED_LIMITS), asio::use_future);
    auto r = f.get();
    if (!r || !*r) std::abort();
  });

  const double program = median_ms(runs, [&] {
    // -f turns an HTTP error into a non-zero exit, which aborts below; --proto =https allows no
    // other scheme, and -o /dev/null drops the body.
    std::vector<std::string> argv = {"curl", "-sf", "--http1.1", "--tlsv1.2", "--tls-max", "1.3", "--proto", "=https",
                                     "--cacert", bundle, "-H", "Accept: application/json", "-A",
                                     std::string(bu::user_agent), "-o", "/dev/null", url};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  });

  const double library = median_ms(runs, [&] {
    // A new easy handle is made each run and freed at its end, so no connection is reused between
    // timed runs.
    CURL* e = curl_easy_init();
    curl_slist* h = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The lower bound TLS 1.2 and the upper bound 1.3 share one option value, ORed together.
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(e, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(e, CURLOPT_USERAGENT, bu::user_agent.data());
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    if (curl_easy_perform(e) != CURLE_OK) std::abort();
    curl_slist_free_all(h);
    curl_easy_cleanup(e);
  });

  std::printf("feed check, median of %d runs against the local test service:\n", runs);
  std::printf("  update client (async, multi interface, release read and chosen): %7.2f ms\n", ours);
  // A ratio above 1 means the update client took longer than the comparison.
  std::printf("  curl program, same TLS settings and trust bundle:                %7.2f ms  ratio %.2fx\n", program,
              ours / program);
  std::printf("  one blocking libcurl transfer, same settings:                    %7.2f ms  ratio %.2fx\n", library,
              ours / library);
  std::remove(bundle.c_str());
  // _Exit flushes no stdio buffers and runs no destructors, so stdout is flushed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}
