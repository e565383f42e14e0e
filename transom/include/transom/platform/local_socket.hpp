#pragma once
// Unix stream sockets between processes of one user: a listener that the main loop serves, its
// accepted streams, and the other side's one request with a fixed-size answer.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace transom::platform {

// The longest socket path the system takes, in bytes (without the final NUL).
std::size_t max_socket_path_length();

// ---- the requesting side ----------------------------------------------------------------------

struct RequestOutcome {
  enum class Kind {
    NoListener,  // nobody listens at the path (or it is another user's): nothing was sent
    Answered,    // `answer` holds the whole answer
    PeerClosed,  // the listener closed the stream before answering (it ended or turned us away)
    Failed,      // the exchange failed or ran out of time
  } kind;
  int error = 0;       // errno of the failure
  std::string answer;  // Answered: exactly the asked number of bytes
};

// Connects to `path`, sends `request` and reads `answer_size` bytes, all before `deadline`.
// Only a listener of this process's own user is spoken to. A full listen queue is waited on.
RequestOutcome request_local(const std::filesystem::path& path, std::string_view request, std::size_t answer_size,
                             std::chrono::steady_clock::time_point deadline);

// ---- the listening side -----------------------------------------------------------------------

// An accepted stream, non-blocking.
class LocalStream {
 public:
  enum class Status { Ok, WouldBlock, Closed, Failed };
  struct Io {
    Status status;
    std::size_t bytes = 0;
  };

  LocalStream() = default;
  explicit LocalStream(int fd) : fd_(fd) {}
  LocalStream(LocalStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;
  ~LocalStream();

  int fd() const { return fd_; }
  Io read_some(std::span<char> into);
  Io write_some(std::string_view bytes);

 private:
  int fd_ = -1;
};

class LocalListener {
 public:
  // Listens on `path` (mode 0600) with a long queue. `replace_stale` first removes a socket left
  // at the path by a process that ended without its clean-up (only the lock holder may do that).
  static std::expected<LocalListener, std::string> open(const std::filesystem::path& path, bool replace_stale);

  LocalListener() = default;
  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&& other) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener() { close(); }

  int fd() const { return fd_; }
  // The next waiting stream of this user, or nothing when none waits. Streams of other users are
  // closed unheard.
  std::optional<LocalStream> accept();
  // Stops listening and removes the socket file, if it is still the one we made.
  void close();

 private:
  std::filesystem::path path_;
  unsigned long dev_ = 0, ino_ = 0;
  int fd_ = -1;
};

}  // namespace transom::platform
