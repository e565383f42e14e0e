// The single-instance plug-in: decides at initialisation whether this launch is the running
// instance, an independent one, or one that hands over and ends.
//
// The running instance holds the instance lock for as long as it runs, and the system drops the
// lock when it ends, however it ends: after a crash exactly one launch takes the lock anew. A
// launch that finds the lock held but nobody at the endpoint may be looking at an instance that
// is still starting (or one that is ending), so it keeps trying, lock and endpoint, for a short
// while before it runs on alone; an independent instance holds nothing, so it never keeps a
// later launch from becoming the running instance.
#include <memory>
#include <optional>
#include <thread>

#include "handoff_codec.hpp"
#include "handoff_endpoint.hpp"
#include "transom/application.hpp"
#include "transom/config.hpp"
#include "transom/diagnostics.hpp"
#include "transom/platform/file_lock.hpp"
#include "transom/folders.hpp"
#include "transom/platform/process_launch.hpp"
#include "transom/single_instance.hpp"

namespace transom {
namespace {

using namespace single_instance;
using platform::FileLock;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "transom::single_instance";
// How long a launch waits for the endpoint of an instance that holds the lock, and how often it
// looks again.
constexpr std::chrono::milliseconds kEndpointWait{3'000};
constexpr std::chrono::milliseconds kRetryInterval{10};
// Connections served at once; further ones wait in the listen queue.
constexpr std::size_t kServedAtOnce = 16;

class SoleInstancePlugin final : public Plugin {
 public:
  explicit SoleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json&) override {
    const std::string& id = app.config().identifier;
    if (id.empty() || id.find('/') != std::string::npos) return run_without_handoff("unusable identifier");
    auto dir = folders::private_runtime_dir(id + "-siw");
    if (!dir) return run_without_handoff(dir.error());
    const auto lock_path = *dir / (id + "-sim");
    const auto endpoint_path = *dir / (id + "-siw");

    const auto start = Clock::now();
    const auto deadline = start + HANDOFF_TIMEOUT;
    std::string frame;
    for (;;) {
      lock_ = FileLock::try_lock(lock_path);
      if (lock_.state() != FileLock::State::HeldElsewhere) break;
      if (frame.empty()) {
        frame = encode_frame(COPYDATA_TAG_NUL_SEPARATED,
                             encode_forwarded_launch(platform::working_directory(), app.command_line()));
      }
      auto outcome = forward_frame(endpoint_path, frame, deadline);
      using K = ForwardOutcome::Kind;
      if (outcome.kind == K::Answered) hand_over_and_exit(app, std::nullopt);
      const auto now = Clock::now();
      if (outcome.kind == K::Failed || (outcome.kind == K::PeerGone && now >= deadline)) {
        hand_over_and_exit(app, outcome.error);
      }
      if (outcome.kind == K::NoEndpoint && now >= start + kEndpointWait) {
        // Independent instance: it neither receives nor forwards, and holds nothing.
        callback_ = nullptr;
        return {};
      }
      std::this_thread::sleep_for(kRetryInterval);
    }

    // The running instance (also when the lock could not be had at all; then an endpoint that
    // another process still listens on is left alone). It keeps only a weak reference to the
    // application: the application owns this plug-in, and a run that fails must release both.
    app_ = app.state();
    auto endpoint = HandoffEndpoint::open(
        endpoint_path, lock_.state() == FileLock::State::Held,
        [this](std::uint64_t tag, std::string_view payload) { on_message(tag, payload); },
        EndpointLimits{MAX_HANDOFF_PAYLOAD, HANDOFF_TIMEOUT, kServedAtOnce});
    if (endpoint) {
      endpoint_ = std::move(*endpoint);
    } else {
      // Without an endpoint the lock would only make later launches wait for nothing.
      lock_.release();
      diagnostics::warn(kTarget, "cannot receive hand-offs: " + endpoint.error());
    }
    return {};
  }

  void on_loop_end(const ApplicationHandle&) override {
    // The endpoint goes first: once the lock is free, a new launch may make its own endpoint at
    // the same path, and nothing of ours may touch it then.
    if (endpoint_) endpoint_->close();
    endpoint_.reset();
    lock_.release();
    callback_ = nullptr;
  }

 private:
  std::expected<void, std::string> run_without_handoff(const std::string& why) {
    diagnostics::warn(kTarget, "no private place for the instance lock (" + why +
                                   "); running without single-instance hand-off");
    callback_ = nullptr;
    return {};
  }

  // The launch handed over (or tried to, `error` telling why it failed): it ends here.
  [[noreturn]] void hand_over_and_exit(const ApplicationHandle& app, std::optional<int> error) {
    if (error) {
      diagnostics::warn(kTarget, "failed to forward arguments to the running instance within " +
                                     std::to_string(HANDOFF_TIMEOUT.count()) + "ms (error " + std::to_string(*error) +
                                     ")");
    }
    app.exit_cleanup();
    exit_process(0);
  }

  void on_message(std::uint64_t tag, std::string_view payload) {
    auto launch = decode_forwarded_launch(tag, payload);
    auto state = app_.lock();
    if (!launch || !callback_ || !state) return;
    callback_(ApplicationHandle(std::move(state)), std::move(launch->args), std::move(launch->cwd));
  }

  SecondInstanceCallback callback_;
  std::weak_ptr<detail::AppState> app_;
  FileLock lock_;
  std::unique_ptr<HandoffEndpoint> endpoint_;  // declared last: closed first when the plug-in goes
};

}  // namespace

std::unique_ptr<Plugin> sole_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SoleInstancePlugin>(std::move(callback));
}

}  // namespace transom
