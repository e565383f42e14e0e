// The HTTPS client on libcurl's multi interface. Each client owns one multi handle, watched on a
// strand of the shell's async runtime: curl tells which sockets to watch (socket callback) and
// when to call it back (timer callback); asio descriptors and a steady timer do the watching, so
// no thread blocks while a request waits. Every curl call of a client runs on its strand, and a
// task that awaits the client runs its part of the work there too (co_spawn onto the strand).
//
// Redirects are followed here, not by curl, so that the count, the allowed schemes, the proxy of
// each hop and the head that the caller receives are this client's own decisions. How a head is
// read and what it decides are in response_head.hpp, which needs no socket.
#include "brimvale/update/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "brimvale/update/address.hpp"
#include "header_text.hpp"
#include "response_head.hpp"
#include "transfer_floor.hpp"
#include "transom/async.hpp"

namespace brimvale::update {

// ---- process-wide set-up --------------------------------------------------------------------

namespace {

std::atomic<bool> tls_installed{false};
std::mutex trust_mutex;
std::string extra_authority_pem;  // empty: the system store alone
bool system_store_known = false;
std::string system_folder;  // the store as a folder of certificates named by subject hash, if any
std::string system_bundle;  // the store as one file, read only where there is no folder

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points the transfer at the system's trust store, and returns the PEM text that it must trust
// besides (kept alive by the caller while the transfer lasts), or empty.
//
// Where the system keeps its store as a folder too, the folder is what the handshake reads: it
// looks up only the issuers it needs, where the bundle file (some 140 certificates) would be
// parsed whole for every connection, about 30 ms each time.
std::string point_at_trust_store(CURL* easy) {
  std::lock_guard lock(trust_mutex);
  if (!system_store_known) {
    char* folder = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder) == CURLE_OK && folder && *folder &&
        holds_hashed_certificates(folder))
      system_folder = folder;
    char* bundle = nullptr;
    if (system_folder.empty() && curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
      system_bundle = read_file(bundle);
    system_store_known = true;
  }
  if (!system_folder.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    return extra_authority_pem;
  }
  if (extra_authority_pem.empty()) return {};
  return system_bundle + "\n" + extra_authority_pem;
}

}  // namespace

bool holds_hashed_certificates(const std::filesystem::path& folder) {
  auto hashed = [](std::string_view name) {
    const auto dot = name.find('.');
    if (dot != 8 || name.size() == 9) return false;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A name that leads nowhere (a dangling link) is no certificate either.
    if (hashed(it->path().filename().string()) && std::filesystem::is_regular_file(it->path(), ec)) return true;
  }
  return false;
}

void ensure_tls_setup() {
  // Install-if-absent: the first caller initialises; the rest keep what is installed.
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    tls_installed = true;
  });
}

bool tls_setup_installed() { return tls_installed.load(); }

void trust_extra_authority_for_tests(std::string pem_file) {
  std::string pem = read_file(pem_file);
  std::lock_guard lock(trust_mutex);
  extra_authority_pem = std::move(pem);
}

// ---- proxies --------------------------------------------------------------------------------

namespace {

std::string_view real_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::optional<std::string> env_pair(std::string_view (*getenv)(const char*), const char* upper, const char* lower) {
  std::string_view v = getenv(upper);
  if (v.empty()) v = getenv(lower);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<transom::Url> proxy_from_env(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = *value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = transom::parse_url(text);
  if (!url || !proxy_transport_url(*url)) return std::nullopt;
  return std::move(*url);
}

}  // namespace

SystemProxies system_proxies(std::string_view (*getenv)(const char*)) {
  if (!getenv) getenv = real_getenv;
  SystemProxies p;
  // Set at all, even to nothing: a CGI program, whose HTTP_PROXY may come from a request header.
  // An unset variable is a view without data; a set one, empty or not, points at its value.
  if (getenv("REQUEST_METHOD").data() != nullptr) return p;
  auto all = env_pair(getenv, "ALL_PROXY", "all_proxy");
  auto http = env_pair(getenv, "HTTP_PROXY", "http_proxy");
  auto https = env_pair(getenv, "HTTPS_PROXY", "https_proxy");
  auto no = env_pair(getenv, "NO_PROXY", "no_proxy");
  p.http = proxy_from_env(http ? http : all);
  p.https = proxy_from_env(https ? https : all);
  if (no) for_each_list_item(*no, [&](std::string_view host) { p.bypass.push_back(lower(host)); });
  return p;
}

bool proxy_bypassed(const std::vector<std::string>& bypass, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string h = lower(host);
  for (std::string_view entry : bypass) {
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

std::expected<std::string, HttpClientError> proxy_transport_url(const transom::Url& proxy) {
  const std::string& s = proxy.scheme();
  const bool socks = s == "socks4a" || s == "socks5" || s == "socks5h";
  if (!(socks || s == "http" || s == "https") || !proxy.host() || proxy.host()->empty())
    return std::unexpected(HttpClientError(HttpErrorKind::Builder));
  std::uint16_t port = proxy.port() ? *proxy.port() : socks ? 1080 : proxy.port_or_default().value_or(80);
  std::string out = s + "://";
  if (!proxy.username().empty() || !proxy.password().empty()) {
    out += proxy.username();
    if (!proxy.password().empty()) out += ":" + proxy.password();
    out += "@";
  }
  return out + *proxy.host() + ":" + std::to_string(port);
}

// ---- the client's core: one multi handle on one strand --------------------------------------

using Strand = asio::strand<asio::any_io_executor>;

struct HttpClient::Core {
  explicit Core(HttpClientSettings s)
      : strand(asio::make_strand(transom::runtime_executor())), timer(strand), settings(std::move(s)) {
    multi = curl_multi_init();
    if (!multi) return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Core::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Core::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  ~Core() {
    timer.cancel();
    for (auto& [fd, sock] : sockets) {
      sock->closed = true;
      sock->descriptor.release();  // curl closes its own sockets
    }
    sockets.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  struct Socket {
    Socket(Strand& strand, curl_socket_t fd) : descriptor(strand, fd), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int what = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  Strand strand;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  HttpClientSettings settings;
  SystemProxies system;  // for ProxyMode::System, read when the client was built
  std::string fixed_proxy;
  std::weak_ptr<Core> self;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* core = static_cast<Core*>(userp);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = core->sockets.find(fd); it != core->sockets.end()) {
        it->second->closed = true;
        it->second->descriptor.release();
        core->sockets.erase(it);
      }
      return 0;
    }
    auto& sock = core->sockets[fd];
    if (!sock) sock = std::make_shared<Socket>(core->strand, fd);
    sock->what = what;
    core->arm(sock);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* core = static_cast<Core*>(userp);
    core->timer.cancel();
    if (timeout_ms < 0) return 0;
    core->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    core->timer.async_wait([weak = core->self](std::error_code ec) {
      if (ec) return;
      if (auto c = weak.lock()) c->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void arm(const std::shared_ptr<Socket>& sock) {
    if ((sock->what & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                  [weak = self, sock](std::error_code ec) { ready(weak, sock, ec, CURL_CSELECT_IN); });
    }
    if ((sock->what & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                  [weak = self, sock](std::error_code ec) { ready(weak, sock, ec, CURL_CSELECT_OUT); });
    }
  }

  static void ready(const std::weak_ptr<Core>& weak, const std::shared_ptr<Socket>& sock, std::error_code ec, int event) {
    (event == CURL_CSELECT_IN ? sock->reading : sock->writing) = false;
    if (sock->closed || ec == asio::error::operation_aborted) return;
    auto core = weak.lock();
    if (!core) return;
    const int wanted = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(sock->what & wanted)) return;
    core->action(sock->fd, ec ? CURL_CSELECT_ERR : event);
    if (!sock->closed) core->arm(sock);
  }

  void action(curl_socket_t fd, int events);

  // The proxy handed to curl for one address: "" means none (and keeps curl from reading the
  // environment on its own).
  std::string proxy_for(const transom::Url& url) const {
    switch (settings.proxy_mode) {
      case ProxyMode::None: return {};
      case ProxyMode::Fixed: return fixed_proxy;
      case ProxyMode::System: break;
    }
    const auto& chosen = url.scheme() == "https" ? system.https : system.http;
    if (!chosen || (url.host() && proxy_bypassed(system.bypass, *url.host()))) return {};
    return proxy_transport_url(*chosen).value_or("");
  }
};

// ---- one exchange: a request and its response, without redirects ----------------------------

struct HttpResponse::Exchange {
  explicit Exchange(std::shared_ptr<HttpClient::Core> c) : core(std::move(c)), wake(core->strand), floor_timer(core->strand) {}
  ~Exchange() {
    if (easy) {
      if (added) curl_multi_remove_handle(core->multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(header_list);
  }

  std::shared_ptr<HttpClient::Core> core;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string ca_blob;
  bool added = false;
  // Filled by curl's callbacks on the strand.
  ResponseHeadReader head;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string pending;  // body bytes the reader has not taken yet
  std::string handed;   // the piece the reader holds; both keep their capacity from piece to piece
  // A reader slower than the network: beyond this much waiting the transfer pauses (curl keeps
  // the refused bytes and gives them again) until the reader takes the next piece, so that the
  // bytes in flight stay bounded whatever the body's size.
  static constexpr std::size_t kMaxPending = std::size_t{2} << 20;
  static constexpr std::size_t kSmallPending = 64 * 1024;  // below it (a feed, say) it grows as strings do
  bool paused = false;
  std::size_t received = 0;
  std::size_t max_body = static_cast<std::size_t>(-1);
  bool over_limit = false;
  std::optional<TransferFloor> floor;
  bool stalled = false;
  // Cancelled to resume the task that waits for something to happen.
  asio::steady_timer wake;
  asio::steady_timer floor_timer;
  std::weak_ptr<Exchange> self;

  void notify() { wake.cancel(); }

  void arrived(std::size_t bytes) {
    if (floor) floor->arrived(bytes, std::chrono::steady_clock::now());
  }

  // The floor's watch: one timer, moved on to the floor's deadline whenever it fires early, so
  // that a busy transfer costs no timer operation per piece. It is this client's own timer, not
  // curl's: curl arms no timer for its default connect timeout, so a peer that accepts the
  // connection and then stays silent would never wake it.
  void watch_floor() {
    floor_timer.expires_at(floor->deadline());
    floor_timer.async_wait([weak = self](std::error_code ec) {
      if (ec) return;
      auto x = weak.lock();
      if (!x || x->finished) return;
      const auto now = std::chrono::steady_clock::now();
      if (x->paused) x->floor->restart(now);  // waiting for the reader, not for the peer
      if (now < x->floor->deadline()) return x->watch_floor();
      x->stalled = true;
      x->end(CURLE_OPERATION_TIMEDOUT);
    });
  }

  // Ends the transfer here, before curl has finished it: curl hears no more of it.
  void end(CURLcode code) {
    if (added) curl_multi_remove_handle(core->multi, easy);
    added = false;
    done(code);
  }

  asio::awaitable<void> wait() {
    wake.expires_at(asio::steady_timer::time_point::max());
    std::error_code ec;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userp) {
    auto* x = static_cast<Exchange*>(userp);
    const std::string_view line(data, size * count);
    x->arrived(line.size());
    if (x->head.feed(line)) x->notify();
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userp) {
    auto* x = static_cast<Exchange*>(userp);
    const std::size_t n = size * count;
    x->head.body_started();
    if (!x->head.refused_coding().empty()) return CURL_WRITEFUNC_ERROR;
    if (x->pending.size() >= kMaxPending) {
      x->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (n > x->max_body - x->received) {
      x->over_limit = true;
      return CURL_WRITEFUNC_ERROR;
    }
    x->received += n;
    x->arrived(n);
    // Past a small body, grown to the most it can hold at once rather than doubling on the way:
    // every doubling is fresh memory, and a fresh page's first touch is dear on some machines.
    if (x->pending.size() + n > x->pending.capacity() && x->pending.size() + n > kSmallPending)
      x->pending.reserve(std::max(kMaxPending + CURL_MAX_WRITE_SIZE, x->pending.size() + n));
    x->pending.append(data, n);
    x->notify();
    return n;
  }

  void done(CURLcode code) {
    finished = true;
    result = code;
    notify();
  }

  HttpClientError error(HttpErrorKind kind) const {
    HttpClientError e(kind, url);
    if (!head.refused_coding().empty())
      e.reason = transfer_coding_refusal(head.refused_coding());
    else if (over_limit)
      e.reason = "the body is larger than " + std::to_string(max_body) + " bytes";
    else if (stalled && floor->floor_bytes() <= 1)
      e.reason = "no data received for " + std::to_string(floor->window().count()) + " ms";
    else if (stalled)
      e.reason = "fewer than " + std::to_string(floor->floor_bytes()) + " bytes received in " +
                 std::to_string(floor->window().count()) + " ms";
    return e;
  }
};

void HttpClient::Core::action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi, fd, events, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    HttpResponse::Exchange* x = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&x));
    CURLcode code = msg->data.result;
    if (x) x->done(code);
  }
}

namespace {

// Shared pointers whose last release hands the object to its strand, so that curl handles are
// only ever touched there.
template <class T>
std::shared_ptr<T> on_strand_ptr(T* object, Strand strand) {
  return std::shared_ptr<T>(object, [strand](T* p) { asio::post(strand, [p] { delete p; }); });
}

// Runs `work` on the strand and resumes the caller off it. The caller is resumed inline on the
// thread that finished the work, still inside the strand; what it then does with a piece
// (appending it, hashing it) would hold the client's transfer up until its next await. The post
// hands it to its own executor, so both run side by side.
template <class T>
asio::awaitable<T> run_on(Strand strand, asio::awaitable<T> work) {
  T result = co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return result;
}

using ExchangePtr = std::shared_ptr<HttpResponse::Exchange>;

// curl's documented default, made explicit.
constexpr long kConnectTimeoutMs = 300'000;

// Starts one exchange on the client's strand. Returns null when curl could not take it.
ExchangePtr start_exchange(const std::shared_ptr<HttpClient::Core>& core, const transom::Url& url, const HeaderList& fields,
                           const TransferLimits& limits, std::optional<std::chrono::milliseconds> time_left) {
  auto x = on_strand_ptr(new HttpResponse::Exchange(core), core->strand);
  x->url = url.str();
  x->max_body = limits.max_body;
  CURL* e = x->easy = curl_easy_init();
  if (!e) return nullptr;
  const auto& s = core->settings;
  curl_easy_setopt(e, CURLOPT_URL, x->url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, x.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Exchange::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Exchange::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, s.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (s.accept_invalid_certs || s.accept_invalid_hostnames) ? 0L : 2L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A body is taken as the server sends it: no content coding is decoded (none is asked for
  // either: no Accept-Encoding), and one in a transfer coding but chunked is refused.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  const std::string proxy = core->proxy_for(url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  x->ca_blob = point_at_trust_store(e);
  if (!x->ca_blob.empty()) {
    curl_blob blob{x->ca_blob.data(), x->ca_blob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  // curl's own default connect timeout (300 s) is only checked when something else wakes the
  // transfer; set, it gets a timer of its own like every other curl timeout.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (time_left) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, time_left->count())));
  for (const auto& f : fields.fields()) {
    std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
    x->header_list = curl_slist_append(x->header_list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x->header_list);
  if (curl_multi_add_handle(core->multi, e) != CURLM_OK) return nullptr;
  x->added = true;
  x->self = x;
  if (limits.window) {
    x->floor.emplace(*limits.window, limits.floor_bytes, std::chrono::steady_clock::now());
    x->watch_floor();
  }
  return x;
}

}  // namespace

std::expected<HttpClient, HttpClientError> HttpClient::build(const HttpClientSettings& settings) {
  if (!client_settings_buildable(settings)) return std::unexpected(HttpClientError(HttpErrorKind::Builder));
  std::string fixed;
  if (settings.proxy_mode == ProxyMode::Fixed) {
    if (!settings.proxy) return std::unexpected(HttpClientError(HttpErrorKind::Builder));
    auto p = proxy_transport_url(*settings.proxy);
    if (!p) return std::unexpected(p.error());
    fixed = std::move(*p);
  }
  auto* raw = new Core(settings);
  if (!raw->multi) {
    delete raw;
    return std::unexpected(HttpClientError(HttpErrorKind::Builder));
  }
  raw->fixed_proxy = std::move(fixed);
  if (settings.proxy_mode == ProxyMode::System) raw->system = system_proxies();
  auto core = on_strand_ptr(raw, raw->strand);
  core->self = core;
  return HttpClient(std::move(core));
}

asio::awaitable<std::expected<HttpResponse, HttpClientError>> HttpClient::get(const transom::Url& url, const HeaderList& headers,
                                                                             TransferLimits limits) const {
  auto work = [](std::shared_ptr<Core> core, transom::Url url, HeaderList headers,
                 TransferLimits limits) -> asio::awaitable<std::expected<HttpResponse, HttpClientError>> {
    using Clock = std::chrono::steady_clock;
    const auto& s = core->settings;
    std::optional<Clock::time_point> deadline;
    if (s.timeout) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*s.timeout);
    RedirectRoad road(std::move(url), std::move(headers), s.max_redirects);
    for (;;) {
      auto request = road.next_request(s);
      if (!request) co_return std::unexpected(request.error());
      std::optional<std::chrono::milliseconds> left;
      if (deadline) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left->count() <= 0) co_return std::unexpected(HttpClientError(HttpErrorKind::Request, request->url.str()));
      }
      ExchangePtr x = start_exchange(core, request->url, request->fields, limits, left);
      if (!x) co_return std::unexpected(HttpClientError(HttpErrorKind::Request, request->url.str()));
      while (!x->head.done() && !x->finished) co_await x->wait();
      if (!x->head.done()) co_return std::unexpected(x->error(HttpErrorKind::Request));

      auto step = road.answered(x->head.status(), x->head.fields());
      if (!step) co_return std::unexpected(step.error());
      if (*step == RedirectRoad::Step::Answered) {
        HttpResponseHead head{x->head.status(), x->head.fields(), std::move(request->url)};
        co_return HttpResponse(std::move(x), std::move(head));
      }
    }
  };
  co_return co_await run_on(core_->strand, work(core_, url, headers, limits));
}

// ---- the response ---------------------------------------------------------------------------

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::shared_ptr<Exchange> exchange, HttpResponseHead head)
    : exchange_(std::move(exchange)), head_(std::move(head)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

asio::awaitable<std::expected<std::optional<std::string_view>, HttpClientError>> HttpResponse::next_piece() {
  auto work = [](std::shared_ptr<Exchange> x) -> asio::awaitable<std::expected<std::optional<std::string_view>, HttpClientError>> {
    x->handed.clear();
    if (!x->head.refused_coding().empty()) {
      if (!x->finished) x->end(CURLE_WRITE_ERROR);
      co_return std::unexpected(x->error(HttpErrorKind::Body));
    }
    for (;;) {
      if (!x->pending.empty()) {
        x->handed.swap(x->pending);
        if (x->paused && !x->finished) {
          // The wait was the reader's, not the network's: the floor's window starts again here.
          x->paused = false;
          if (x->floor) x->floor->restart(std::chrono::steady_clock::now());
          // Going on hands the body callback what curl held back, at once and from within this
          // call: a bound met there, or any other failure, is this call's result, and the
          // transfer ends with it now (curl would neither finish nor read it again).
          if (const CURLcode resumed = curl_easy_pause(x->easy, CURLPAUSE_CONT); resumed != CURLE_OK) {
            x->end(resumed);
            co_return std::unexpected(x->error(HttpErrorKind::Body));
          }
        }
        co_return std::optional<std::string_view>(x->handed);
      }
      if (x->finished) {
        if (x->result == CURLE_OK) co_return std::optional<std::string_view>();
        co_return std::unexpected(x->error(HttpErrorKind::Body));
      }
      co_await x->wait();
    }
  };
  co_return co_await run_on(exchange_->core->strand, work(exchange_));
}

asio::awaitable<std::expected<std::string, HttpClientError>> HttpResponse::read_all() {
  std::string body;
  for (;;) {
    auto piece = co_await next_piece();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    body += **piece;
  }
}

}  // namespace brimvale::update
