// Starts and ends the real servers of the update client's tests; see test_service.hpp.
#include "test_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// posix_spawnp is given this environment, so the child inherits the test process's variables.
extern char** environ;

namespace brimvale::testing {

// Both pipes are O_CLOEXEC, so other children spawned later do not inherit the parent's ends. The
// spawn actions put the read end of `in` on the child's fd 0 and the write end of `out` on its fd
// 1. They also open the error file on fd 2, truncated on each start and created with mode 0600.
Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file)
    : stderr_file_(stderr_file) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for argv[0], so "python3" or "tinyproxy" resolve as in a shell. The
  // args array points into argv's strings, which live for the whole call.
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends. Otherwise read_line would never see end of file when the
  // child exits, and closing in_ would not give the child end of input.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0]);
  }
}

// Members start at their defaults of -1, so the stop() inside the assignment does nothing here.
Child::Child(Child&& o) noexcept { *this = std::move(o); }
// A process this object already owns is stopped and reaped before the other's is taken over. The
// source is left with -1 everywhere, so its destructor neither signals nor closes anything.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    buffered_ = std::move(o.buffered_);
    stderr_file_ = std::move(o.stderr_file_);
  }
  return *this;
}
Child::~Child() { stop(); }

// The order is stdin, then a signal, then reaping, then stdout. Waiting polls every 5 ms for up to
// 5 seconds before SIGKILL and a blocking wait, so the child is always reaped and never left as a
// zombie.
void Child::stop() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ > 0) {
    // Closing its input ends the service; the proxies need a signal.
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
}

// write may accept fewer bytes than asked, so the loop advances past each partial write until the
// whole line, newline included, is sent.
void Child::write_line(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  std::size_t left = l.size();
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n <= 0) throw std::runtime_error("the service's input is closed: " + error_text());
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Complete lines already buffered are returned first, so one read that brings several lines serves
// the calls after it without polling. The deadline is fixed once. With a 20 s bound and 15 s
// already spent, poll waits at most 5000 ms. A timeout or interrupted poll loops back to check
// that deadline. Text after the last newline stays buffered.
std::string Child::read_line(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer from the service in time; its error stream: " + error_text());
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // A read of 0 means the child closed its standard output, usually because it exited.
    if (n <= 0) throw std::runtime_error("the service ended; its error stream: " + error_text());
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// The whole error file is reread on each call. A file that cannot be opened yields an empty
// string.
std::string Child::error_text() const {
  std::ifstream in(stderr_file_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The function-local static is built once, and that is thread-safe by the language. If the lambda
// throws, the static stays uninitialised and the next call runs make-test-ca again.
std::filesystem::path test_ca_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = BRIMVALE_TEST_CA_DIR;
    std::string cmd = std::string(BRIMVALE_TEST_SUPPORT_DIR) + "/make-test-ca '" + d.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-ca failed");
    return d;
  }();
  return dir;
}

namespace {

// mkdtemp fills in the XXXXXX in place, which is why the writable data() of the string is passed.
// It creates the folder with mode 0700.
std::filesystem::path private_dir(const char* what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(what) + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

HttpsTestService::HttpsTestService() {
  auto dir = private_dir("https-test-service");
  child_ = Child({"python3", std::string(BRIMVALE_TEST_SUPPORT_DIR) + "/https_test_service.py", "--certs",
                  test_ca_dir().string()},
                 dir / "stderr");
  // The service's first line is expected as "ports" and five numbers in member order. A missing or
  // unreadable number stops extraction and leaves silent_port at 0, so the check on the last field
  // catches a short line.
  std::istringstream ports(child_.read_line());
  std::string word;
  ports >> word >> main_port >> wrong_port >> rogue_port >> plain_port >> silent_port;
  if (word != "ports" || !silent_port) throw std::runtime_error("the service did not start: " + child_.error_text());
}

std::string HttpsTestService::url(const std::string& path) const { return url_on(main_port, path); }

std::string HttpsTestService::url_on(std::uint16_t port, const std::string& path, bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

// Each operation is one JSON line out and exactly one line back. Keeping that lockstep stops a
// later read from getting an earlier operation's reply.
void HttpsTestService::script(const std::string& path, const nlohmann::json& answer) {
  child_.write_line(nlohmann::json{{"op", "script"}, {"path", path}, {"answer", answer}}.dump());
  if (child_.read_line() != "ok") throw std::runtime_error("script refused: " + child_.error_text());
}

nlohmann::json HttpsTestService::requests() {
  child_.write_line(R"({"op": "requests"})");
  return nlohmann::json::parse(child_.read_line());
}

// The reply is read and discarded only to keep the lockstep with the service.
void HttpsTestService::release() {
  child_.write_line(R"({"op": "release"})");
  child_.read_line();
}

void HttpsTestService::clear() {
  child_.write_line(R"({"op": "clear"})");
  child_.read_line();
}

// Binding to port 0 lets the kernel choose a free loopback port. Closing the socket releases it,
// so the port is only known free at that moment. The proxies hand it to their server at once and
// confirm it with wait_listening.
std::uint16_t free_port() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Each attempt uses a new socket and retries after 10 ms. The child is used only for its error
// text in the exception.
void wait_listening(std::uint16_t port, std::chrono::milliseconds bound, const Child& child) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return;
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("nothing listens on port " + std::to_string(port) + "; error stream: " + child.error_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ConnectProxy::ConnectProxy() : dir_(private_dir("connect-proxy")) {
  port = free_port();
  std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nLogFile \""
                                          << (dir_ / "log").string() << "\"\nLogLevel Connect\nMaxClients 64\n"
                                          << "Allow 127.0.0.1\n";
  child_ = Child({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, dir_ / "stderr");
  wait_listening(port, std::chrono::seconds(20), child_);
}

std::string ConnectProxy::log() const {
  std::ifstream in(dir_ / "log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// microsocks is bound to the loopback address with -i and given the chosen port with -p.
SocksProxy::SocksProxy() : dir_(private_dir("socks-proxy")) {
  port = free_port();
  child_ = Child({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, dir_ / "stderr");
  wait_listening(port, std::chrono::seconds(20), child_);
}

}  // namespace brimvale::testing
