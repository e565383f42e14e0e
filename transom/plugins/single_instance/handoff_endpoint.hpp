#pragma once
// The hand-off exchange over the platform's local sockets: a later launch sends one frame and
// waits for the answer; the running instance reads frames from the main loop, one connection
// after another, and answers each.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace transom::single_instance {

// ---- the later launch's side --------------------------------------------------------------------

struct ForwardOutcome {
  enum class Kind {
    NoEndpoint,  // nobody listens there
    Answered,    // the running instance read the message and answered
    PeerGone,    // the endpoint closed the connection unanswered: its instance ended meanwhile
    Failed,      // the exchange failed or ran out of time
  } kind;
  int error = 0;  // errno of the failure
};

// Connects to `endpoint`, sends `frame` and waits for the answer, all before `deadline`.
ForwardOutcome forward_frame(const std::filesystem::path& endpoint, std::string_view frame,
                             std::chrono::steady_clock::time_point deadline);

// ---- the running instance's side ------------------------------------------------------------------

struct EndpointLimits {
  std::size_t max_payload;             // a longer message is dropped unread
  std::chrono::milliseconds deadline;  // a connection must deliver its frame within this
  std::size_t max_connections;         // served at once; the rest wait in the listen queue
};

class HandoffEndpoint {
 public:
  // Called on the main loop for each whole message; the message is answered when it returns.
  using OnMessage = std::function<void(std::uint64_t tag, std::string_view payload)>;

  // Listens on `path`. `replace_stale` removes a socket left at the path by an instance that
  // ended without its clean-up (only the holder of the instance lock may do that).
  static std::expected<std::unique_ptr<HandoffEndpoint>, std::string> open(const std::filesystem::path& path,
                                                                           bool replace_stale, OnMessage on_message,
                                                                           EndpointLimits limits);

  ~HandoffEndpoint();
  HandoffEndpoint(const HandoffEndpoint&) = delete;
  HandoffEndpoint& operator=(const HandoffEndpoint&) = delete;

  // Stops listening, drops open connections and removes the socket file, if it is still ours.
  void close();

  struct Impl;

 private:
  explicit HandoffEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace transom::single_instance
