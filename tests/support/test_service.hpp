#pragma once
// Real servers for the update client's tests and benchmarks: the scripted HTTPS service
// (https_test_service.py), an HTTP CONNECT proxy (tinyproxy) and a SOCKS5 proxy (microsocks), each
// on 127.0.0.1, each started for the caller and ended with it. Every wait has a bound; a server
// that does not come up throws with what it wrote to its error stream.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::testing {

// A child process with its standard input and output on pipes, its error stream in a file.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  void write_line(const std::string& line);
  // The next line of its standard output; throws after `bound`.
  std::string read_line(std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::string error_text() const;
  pid_t pid() const { return pid_; }

 private:
  void stop();
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::filesystem::path stderr_file_;
};

// The folder of the test certificate authority (made on first use).
std::filesystem::path test_ca_dir();

class HttpsTestService {
 public:
  HttpsTestService();
  std::uint16_t main_port = 0;   // certificate for 127.0.0.1 from the test authority
  std::uint16_t wrong_port = 0;  // certificate for another host name from the test authority
  std::uint16_t rogue_port = 0;  // self-signed certificate
  std::uint16_t plain_port = 0;  // HTTP without TLS
  std::uint16_t silent_port = 0;  // accepts, then never answers (not even the TLS handshake)

  // "https://127.0.0.1:<main>/<path>" (path starts with "/").
  std::string url(const std::string& path) const;
  std::string url_on(std::uint16_t port, const std::string& path, bool tls = true) const;
  void script(const std::string& path, const nlohmann::json& answer);
  nlohmann::json requests();
  void clear();
  // Lets the answers scripted with "hold" go on.
  void release();
  std::filesystem::path ca_file() const { return test_ca_dir() / "ca.pem"; }

 private:
  Child child_;
};

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();
// Waits until something accepts connections on the port; throws after `bound`.
void wait_listening(std::uint16_t port, std::chrono::milliseconds bound, const Child& child);

class ConnectProxy {  // tinyproxy
 public:
  ConnectProxy();
  std::uint16_t port = 0;
  std::string log() const;  // what it logged about each connection

 private:
  std::filesystem::path dir_;
  Child child_;
};

class SocksProxy {  // microsocks
 public:
  SocksProxy();
  std::uint16_t port = 0;

 private:
  std::filesystem::path dir_;
  Child child_;
};

}  // namespace brimvale::testing
