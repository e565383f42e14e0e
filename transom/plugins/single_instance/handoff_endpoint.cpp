// The hand-off exchange: the later launch's request and the running instance's endpoint, which serves
// a bounded number of connections at once from the main loop and leaves the rest queued.
#include "handoff_endpoint.hpp"

#include <list>
#include <utility>

#include "handoff_codec.hpp"
#include "transom/platform/fd_watch.hpp"
#include "transom/platform/local_socket.hpp"
#include "transom/platform/loop_timer.hpp"

namespace transom::single_instance {

using platform::LocalStream;

ForwardOutcome forward_frame(const std::filesystem::path& endpoint, std::string_view frame,
                             std::chrono::steady_clock::time_point deadline) {
  using K = platform::RequestOutcome::Kind;
  auto outcome = platform::request_local(endpoint, frame, REPLY_SIZE, deadline);
  switch (outcome.kind) {
    case K::NoListener: return {ForwardOutcome::Kind::NoEndpoint, outcome.error};
    case K::Answered: return {ForwardOutcome::Kind::Answered, 0};
    case K::PeerClosed: return {ForwardOutcome::Kind::PeerGone, outcome.error};
    case K::Failed: break;
  }
  return {ForwardOutcome::Kind::Failed, outcome.error};
}

// ---- listening --------------------------------------------------------------------------------------

struct HandoffEndpoint::Impl {
  struct Connection {
    LocalStream stream;
    FrameReader reader;
    std::string reply;  // what is still to be written
    platform::FdWatch watch;
    platform::LoopTimer deadline;
    Connection(LocalStream s, std::size_t max_payload) : stream(std::move(s)), reader(max_payload) {}
  };

  platform::LocalListener listener;
  platform::FdWatch listen_watch;
  OnMessage on_message;
  EndpointLimits limits{};
  std::list<Connection> connections;

  ~Impl() { close(); }

  void close() {
    listen_watch.reset();
    connections.clear();
    listener.close();
  }

  // Accepts while there is room; at the limit it stops watching the listener, so that further
  // launches wait in its queue (bounded by their own deadline) until a connection ends.
  void watch_listener() {
    if (listener.fd() < 0 || listen_watch || connections.size() >= limits.max_connections) return;
    listen_watch = platform::FdWatch(listener.fd(), platform::FdReady::Readable, [this] { return accept_waiting(); });
  }

  bool accept_waiting() {
    while (connections.size() < limits.max_connections) {
      auto stream = listener.accept();
      if (!stream) return true;
      auto& c = connections.emplace_back(std::move(*stream), limits.max_payload);
      auto it = std::prev(connections.end());
      c.deadline = platform::LoopTimer(limits.deadline, [this, it] { drop(it); });
      c.watch = platform::FdWatch(c.stream.fd(), platform::FdReady::Readable, [this, it] { return on_readable(it); });
    }
    listen_watch.reset();  // from inside its own callback: allowed
    return false;
  }

  void drop(std::list<Connection>::iterator it) {
    connections.erase(it);
    watch_listener();
  }

  bool on_readable(std::list<Connection>::iterator it) {
    Connection& c = *it;
    // Read what is there, in bounded slices so that one peer never holds the loop for long.
    char buf[64 * 1024];
    for (int slice = 0; slice < 16; ++slice) {
      auto io = c.stream.read_some(buf);
      if (io.status == LocalStream::Status::WouldBlock) return true;
      if (io.status != LocalStream::Status::Ok) {  // closed before the frame was whole, or failed
        drop(it);
        return false;
      }
      auto status = c.reader.feed(std::string_view(buf, io.bytes));
      if (status == FrameReader::Status::TooLarge) {
        drop(it);
        return false;
      }
      if (status == FrameReader::Status::Complete) {
        if (on_message) {
          try {
            on_message(c.reader.tag(), c.reader.payload());
          } catch (...) {
            // A failing receiver still answers: the message was delivered.
          }
        }
        auto bytes = encode_reply(HANDOFF_ACCEPTED);
        c.reply.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        write_reply(it);
        return false;  // the watch was replaced or dropped
      }
    }
    return true;
  }

  void write_reply(std::list<Connection>::iterator it) {
    Connection& c = *it;
    while (!c.reply.empty()) {
      auto io = c.stream.write_some(c.reply);
      if (io.status == LocalStream::Status::WouldBlock) {
        c.watch = platform::FdWatch(c.stream.fd(), platform::FdReady::Writable, [this, it] {
          write_reply(it);
          return false;
        });
        return;
      }
      if (io.status != LocalStream::Status::Ok || io.bytes == 0) break;
      c.reply.erase(0, io.bytes);
    }
    drop(it);
  }
};

std::expected<std::unique_ptr<HandoffEndpoint>, std::string> HandoffEndpoint::open(const std::filesystem::path& path,
                                                                                   bool replace_stale,
                                                                                   OnMessage on_message,
                                                                                   EndpointLimits limits) {
  auto listener = platform::LocalListener::open(path, replace_stale);
  if (!listener) return std::unexpected(listener.error());
  auto impl = std::make_unique<Impl>();
  impl->listener = std::move(*listener);
  impl->on_message = std::move(on_message);
  impl->limits = limits;
  impl->watch_listener();
  return std::unique_ptr<HandoffEndpoint>(new HandoffEndpoint(std::move(impl)));
}

HandoffEndpoint::HandoffEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HandoffEndpoint::~HandoffEndpoint() = default;
void HandoffEndpoint::close() { impl_->close(); }

}  // namespace transom::single_instance
