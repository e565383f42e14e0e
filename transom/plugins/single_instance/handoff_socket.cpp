/*
 * Implements the hand-off over Unix stream sockets, with the running side driven by GLib main-loop
 * sources. forward_frame uses blocking calls and re-sets the socket's send and receive time-outs
 * before each step to whatever is left of the deadline. It checks that the peer runs as the same
 * user, sends the frame and waits for the 8-byte answer. The endpoint's Impl owns a non-blocking
 * listening socket; each accepted connection gets a read watch and a deadline timer and feeds a
 * FrameReader. Once the frame is whole, it calls on_message, writes the answer and is dropped.
 */
#include "handoff_socket.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <utility>

#include "handoff_codec.hpp"

namespace transom::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

// The path plus its terminating NUL must fit in sun_path, which is 108 bytes on Linux, so the path
// can have at most 107 characters. An empty path is refused as well; both cases report
// ENAMETOOLONG.
std::expected<sockaddr_un, int> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Closes the descriptor it holds when destroyed. take() hands ownership to the caller and leaves
// -1 behind, which is how open passes the listening socket on to Impl.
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
  // Works in microseconds: with 2.5 s left, tv becomes {2, 500000}. Any positive remainder gives a
  // non-zero tv.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);  // never {0, 0}: that means "no limit"
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

// When a time-out set by limit_to runs out, send or recv fails with EAGAIN or EWOULDBLOCK; that is
// reported as ETIMEDOUT.
int timed_out_errno(int e) { return e == EAGAIN || e == EWOULDBLOCK ? ETIMEDOUT : e; }

// SO_PEERCRED gives the credentials the peer had when the connection was made, and their uid must
// equal our effective uid. If getsockopt fails, the peer counts as a different user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

ForwardOutcome forward_frame(const std::filesystem::path& endpoint, std::string_view frame, Clock::time_point deadline) {
  using K = ForwardOutcome::Kind;
  auto addr = socket_address(endpoint);
  // A path that cannot be a socket address is reported as no endpoint, the same as nobody
  // listening.
  if (!addr) return {K::NoEndpoint, addr.error()};
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {K::Failed, errno};

  // A blocking connect on a Unix socket waits for room in the listener's queue, bounded by the
  // send time-out; a missing or dead endpoint fails at once.
  if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
  // After EINTR, the time-out is set again to the now shorter remainder before retrying. Any other
  // error, such as a missing file or a refused connection, becomes NoEndpoint with its errno.
  while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int e = errno;
    if (e == EINTR) {
      if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
      continue;
    }
    if (e == EAGAIN || e == EWOULDBLOCK) return {K::Failed, ETIMEDOUT};
    return {K::NoEndpoint, e};
  }
  // Our arguments go only to a process of our own user.
  if (!same_user(fd.get())) return {K::NoEndpoint, EPERM};

  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {K::Failed, timed_out_errno(errno)};
    }
    sent += static_cast<std::size_t>(n);
  }

  std::array<unsigned char, REPLY_SIZE> reply{};
  std::size_t got = 0;
  while (got < reply.size()) {
    if (!limit_to(fd.get(), deadline)) return {K::Failed, ETIMEDOUT};
    ssize_t n = recv(fd.get(), reply.data() + got, reply.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {K::Failed, timed_out_errno(errno)};
    }
    // If the stream ends before all 8 bytes arrive, the result is Failed with ECONNRESET. Once 8
    // bytes are in, the exchange counts as answered; their value is not decoded.
    if (n == 0) return {K::Failed, ECONNRESET};
    got += static_cast<std::size_t>(n);
  }
  return {K::Answered, 0};
}

// ---- listening --------------------------------------------------------------------------------------

struct HandoffEndpoint::Impl {
  // One accepted peer. owner lets the static GLib callbacks reach the Impl. io_source and
  // deadline_source hold GLib source ids, with 0 meaning none, so drop removes only sources that
  // still exist.
  struct Connection {
    Impl* owner = nullptr;
    int fd = -1;
    guint io_source = 0;
    guint deadline_source = 0;
    FrameReader reader;
    std::string reply;  // what is still to be written
    explicit Connection(std::size_t max_payload) : reader(max_payload) {}
  };

  // dev and ino identify the socket file that bind created. close unlinks the path only while it
  // still names that same file.
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  int listen_fd = -1;
  guint listen_source = 0;
  OnMessage on_message;
  EndpointLimits limits{};
  std::list<Connection> connections;

  ~Impl() { close(); }

  // Can be called more than once, because each step checks its handle and then clears it; the
  // destructor calls it again.
  void close() {
    if (listen_source != 0) g_source_remove(listen_source);
    listen_source = 0;
    while (!connections.empty()) drop(&connections.front());
    if (listen_fd >= 0) {
      // Remove the socket file only while it is still the one we made.
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) unlink(path.c_str());
      ::close(listen_fd);
    }
    listen_fd = -1;
  }

  // Removes both GLib sources before the Connection is erased, so no later callback receives a
  // pointer to freed memory. The erase compares addresses, so only this entry is removed.
  void drop(Connection* c) {
    if (c->io_source != 0) g_source_remove(c->io_source);
    if (c->deadline_source != 0) g_source_remove(c->deadline_source);
    if (c->fd >= 0) ::close(c->fd);
    connections.remove_if([c](const Connection& x) { return &x == c; });
  }

  void watch(Connection* c, GIOCondition condition) {
    if (c->io_source != 0) g_source_remove(c->io_source);
    // Replaces any earlier watch, so a connection has at most one I/O source: G_IO_IN while
    // reading, G_IO_OUT while an answer is still pending.
    c->io_source = g_unix_fd_add(c->fd, condition, &Impl::on_connection_ready, c);
  }

  static gboolean on_listen_ready(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      // The listening socket is non-blocking, so this loop accepts every waiting connection. It
      // ends on EAGAIN or any other error besides EINTR and ECONNABORTED, and the source stays
      // installed.
      int fd = accept4(self->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return G_SOURCE_CONTINUE;
      }
      // Only a process of our own user is heard; and only so many at once.
      if (!same_user(fd) || self->connections.size() >= self->limits.max_connections) {
        ::close(fd);
        continue;
      }
      // emplace_back on a std::list never moves existing elements, so &c stays valid as GLib
      // callback data until drop erases it.
      Connection& c = self->connections.emplace_back(self->limits.max_payload);
      c.owner = self;
      c.fd = fd;
      // The timer drops the connection if it is still open after limits.deadline milliseconds,
      // whether it is still reading or still writing its answer.
      c.deadline_source = g_timeout_add(static_cast<guint>(self->limits.deadline.count()),
                                        &Impl::on_connection_deadline, &c);
      self->watch(&c, G_IO_IN);
    }
  }

  static gboolean on_connection_deadline(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    // Returning G_SOURCE_REMOVE destroys this timer, so its id is cleared first; otherwise drop
    // would remove it a second time.
    c->deadline_source = 0;  // ends with this return
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_connection_ready(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    Impl* self = c->owner;
    // Every path that returns G_SOURCE_REMOVE has already removed or replaced this source.
    if (!c->reply.empty()) {
      self->write_reply(c);
      return G_SOURCE_REMOVE;
    }
    // Read what is there, in bounded slices so that one peer never holds the loop for long.
    char buf[64 * 1024];
    for (int slice = 0; slice < 16; ++slice) {
      ssize_t n = recv(c->fd, buf, sizeof buf, 0);
      // An interrupted recv is retried, but the retry still uses up one of the 16 slices.
      if (n < 0 && errno == EINTR) continue;
      // Nothing more can be read for now; the loop breaks, the watch is kept and waits for more
      // bytes.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {  // closed before the frame was whole, or failed
        self->drop(c);
        return G_SOURCE_REMOVE;
      }
      auto status = c->reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      if (status == FrameReader::Status::TooLarge) {
        self->drop(c);
        return G_SOURCE_REMOVE;
      }
      if (status == FrameReader::Status::Complete) {
        if (self->on_message) {
          try {
            self->on_message(c->reader.tag(), c->reader.payload());
          } catch (...) {
            // A failing receiver still answers: the message was delivered.
          }
        }
        auto bytes = encode_reply(HANDOFF_ACCEPTED);
        c->reply.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        self->write_reply(c);
        return G_SOURCE_REMOVE;
      }
    }
    // 16 slices of 64 KiB read at most 1 MiB per wake-up. A larger frame continues on the next
    // G_IO_IN.
    return G_SOURCE_CONTINUE;
  }

  void write_reply(Connection* c) {
    while (!c->reply.empty()) {
      // MSG_DONTWAIT keeps a full socket from blocking the loop, and MSG_NOSIGNAL keeps a closed
      // peer from raising SIGPIPE.
      ssize_t n = send(c->fd, c->reply.data(), c->reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, G_IO_OUT);
        return;
      }
      // A hard error or a zero-byte send stops writing. The connection is dropped either way,
      // whether the answer went out or not.
      if (n <= 0) break;
      c->reply.erase(0, static_cast<std::size_t>(n));
    }
    drop(c);
  }
};

std::expected<std::unique_ptr<HandoffEndpoint>, std::string> HandoffEndpoint::open(const std::filesystem::path& path,
                                                                                   bool replace_stale,
                                                                                   OnMessage on_message,
                                                                                   EndpointLimits limits) {
  auto fail = [&](const char* what, int e) {
    return std::unexpected(path.string() + ": " + what + ": " + std::strerror(e));
  };
  auto addr = socket_address(path);
  if (!addr) return fail("cannot be a socket address", addr.error());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail("socket", errno);
  // Only a socket at the path is removed, and lstat does not follow a symlink. Any other file
  // there stays, and bind then fails on it.
  if (replace_stale) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail("bind", errno);
  // bind has just created the socket file. Mode 0600 limits connecting to its owner, on top of the
  // same_user check made on accept.
  chmod(path.c_str(), 0600);
  struct stat st {};
  // Records the file's identity right after bind, for the check in close that the path still names
  // it.
  if (lstat(path.c_str(), &st) != 0) return fail("stat", errno);
  // Up to 16 launches can wait in the kernel's queue. A further connect in forward_frame blocks
  // until there is room or its time-out ends.
  if (listen(fd.get(), 16) != 0) {
    int e = errno;
    // bind already created the socket file, so it is removed again when listen fails.
    unlink(path.c_str());
    return fail("listen", e);
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->dev = st.st_dev;
  impl->ino = st.st_ino;
  impl->on_message = std::move(on_message);
  impl->limits = limits;
  impl->listen_fd = fd.take();
  // impl.get() stays valid after the unique_ptr is moved into the HandoffEndpoint, because only
  // the pointer moves, not the Impl.
  impl->listen_source = g_unix_fd_add(impl->listen_fd, G_IO_IN, &Impl::on_listen_ready, impl.get());
  return std::unique_ptr<HandoffEndpoint>(new HandoffEndpoint(std::move(impl)));
}

HandoffEndpoint::HandoffEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HandoffEndpoint::~HandoffEndpoint() = default;
void HandoffEndpoint::close() { impl_->close(); }

}  // namespace transom::single_instance
