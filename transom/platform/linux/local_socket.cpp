// Unix stream sockets with POSIX calls: the requesting side blocks with time-outs that shrink to
// the deadline; the listening side never blocks.
#include "transom/platform/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace transom::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The path is copied with its NUL terminator, so it must be shorter than `sun_path`; an empty or
// longer path fails with ENAMETOOLONG before any socket exists.
std::expected<sockaddr_un, int> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Owns one descriptor and closes it on every return path; `take` gives it up, as when a listener
// is returned.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Sets the socket's send and receive time-outs to what is left until `deadline`; false when
// nothing is left.
bool limit_to(int fd, Clock::time_point deadline) {
  // Example: 2.5 s left gives {2, 500000}. Because anything at or below 0 µs returns false, the
  // time-out always has at least 1 µs.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);  // never {0, 0}: that means "no limit"
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

// A socket whose time-out elapses reports EAGAIN or EWOULDBLOCK; callers see that as ETIMEDOUT.
int timed_out_errno(int e) { return e == EAGAIN || e == EWOULDBLOCK ? ETIMEDOUT : e; }

// SO_PEERCRED holds the peer's credentials from connect time; when getsockopt fails, the peer
// counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

// One byte of `sun_path` is kept for the NUL terminator that `socket_address` copies.
std::size_t max_socket_path_length() { return sizeof(sockaddr_un::sun_path) - 1; }

// Sends the whole request, then reads exactly `answer_size` bytes, all before one shared deadline;
// each blocking step first has its time-outs cut down to what is left. With `answer_size` 0 it
// returns Answered with an empty answer right after sending.
RequestOutcome request_local(const std::filesystem::path& path, std::string_view request, std::size_t answer_size,
                             Clock::time_point deadline) {
  using K = RequestOutcome::Kind;
  auto addr = socket_address(path);
  if (!addr) return {K::NoListener, addr.error()};
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {K::Failed, errno};

  // A blocking connect on a Unix socket waits for room in the listener's queue, bounded by the
  // send time-out; a missing or dead listener fails at once.
  if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
  // EINTR retries with the time-outs recomputed; EAGAIN means the listener's queue stayed full
  // until the time-out; any other error, such as no file or a refused connection, is reported as
  // NoListener.
  while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int e = errno;
    if (e == EINTR) {
      if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
      continue;
    }
    if (e == EAGAIN || e == EWOULDBLOCK) return {K::Failed, ETIMEDOUT};
    return {K::NoListener, e};
  }
  // What we send goes only to a process of our own user.
  if (!same_user(fd.get())) return {K::NoListener, EPERM};

  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; short writes simply loop for
    // the rest.
    ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return {K::PeerClosed, errno};
      return {K::Failed, timed_out_errno(errno)};
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string answer(answer_size, '\0');
  std::size_t got = 0;
  while (got < answer.size()) {
    if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
    ssize_t n = recv(fd.get(), answer.data() + got, answer.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return {K::PeerClosed, errno};
      return {K::Failed, timed_out_errno(errno)};
    }
    // The peer closed before the full answer arrived; the bytes already read are dropped.
    if (n == 0) return {K::PeerClosed, ECONNRESET};
    got += static_cast<std::size_t>(n);
  }
  return {K::Answered, 0, std::move(answer)};
}

// ---- streams ------------------------------------------------------------------------------------

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  // The old descriptor is closed before taking over, and the source is left at -1 so its
  // destructor does nothing.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LocalStream::~LocalStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Whether recv blocks depends on the descriptor; streams from `accept` are non-blocking, so an
// empty queue gives WouldBlock.
LocalStream::Io LocalStream::read_some(std::span<char> into) {
  for (;;) {
    ssize_t n = recv(fd_, into.data(), into.size(), 0);
    if (n > 0) return {Status::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {Status::Closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock};
    return {Status::Failed};
  }
}

LocalStream::Io LocalStream::write_some(std::string_view bytes) {
  for (;;) {
    // MSG_DONTWAIT makes this call non-blocking even on a blocking descriptor; Ok may report fewer
    // bytes than were given.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {Status::Ok, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock};
    return {errno == EPIPE || errno == ECONNRESET ? Status::Closed : Status::Failed};
  }
}

// ---- listener -----------------------------------------------------------------------------------

std::expected<LocalListener, std::string> LocalListener::open(const std::filesystem::path& path, bool replace_stale) {
  auto fail = [&](const char* what, int e) {
    return std::unexpected(path.string() + ": " + what + ": " + std::strerror(e));
  };
  auto addr = socket_address(path);
  if (!addr) return fail("cannot be a socket address", addr.error());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail("socket", errno);
  // Only an existing socket file is removed; lstat does not follow links, so a regular file or a
  // link stays and makes bind fail.
  if (replace_stale) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail("bind", errno);
  // Owner-only access to the socket file; `same_user` also checks each connection.
  chmod(path.c_str(), 0600);
  struct stat st {};
  // Device and inode are taken from the file just bound, so `close` can later tell whether the
  // path still names this socket.
  if (lstat(path.c_str(), &st) != 0) return fail("stat", errno);
  // The longest queue the system allows: a burst of launches waits there to be served in turn.
  if (listen(fd.get(), SOMAXCONN) != 0) {
    int e = errno;
    unlink(path.c_str());
    return fail("listen", e);
  }
  LocalListener l;
  l.path_ = path;
  l.dev_ = st.st_dev;
  l.ino_ = st.st_ino;
  l.fd_ = fd.take();
  return l;
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_), fd_(std::exchange(other.fd_, -1)) {}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<LocalStream> LocalListener::accept() {
  for (;;) {
    // Each accepted stream is non-blocking and not inherited by child processes; EAGAIN with no
    // pending connection ends the call with nullopt.
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    LocalStream stream(fd);
    // A peer of another user is dropped when `stream` goes out of scope, and the loop goes on to
    // the next pending connection.
    if (same_user(fd)) return stream;  // only a process of our own user is heard
  }
}

void LocalListener::close() {
  if (fd_ < 0) return;
  struct stat st {};
  // The path is removed only when it still names this socket, so a socket another process has
  // since bound at the same path is left in place; a second call does nothing because `fd_` is -1.
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace transom::platform
