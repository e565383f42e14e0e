// The single-instance plug-in: decides at initialisation whether this launch is the running
// instance, an independent one, or one that hands over and ends.
#include <unistd.h>

#include <cerrno>

#include "handoff_codec.hpp"
#include "handoff_socket.hpp"
#include "instance_lock.hpp"
#include "transom/application.hpp"
#include "transom/command_line.hpp"
#include "transom/config.hpp"
#include "transom/diagnostics.hpp"
#include "transom/folders.hpp"
#include "transom/single_instance.hpp"

namespace transom {
namespace {

using namespace single_instance;

constexpr std::string_view kTarget = "transom::single_instance";

std::string current_directory() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

class SoleInstancePlugin final : public Plugin {
 public:
  explicit SoleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json&) override {
    const std::string& id = app.config().identifier;
    auto dir = folders::private_runtime_dir();
    if (!dir || id.empty() || id.find('/') != std::string::npos) {
      diagnostics::warn(kTarget, "no private place for the instance lock (" +
                                     (dir ? std::string("unusable identifier") : dir.error()) +
                                     "); running without single-instance hand-off");
      return {};
    }
    const auto lock_path = *dir / (id + "-sim");
    const auto endpoint_path = *dir / (id + "-siw");

    lock_ = InstanceLock::acquire(lock_path);
    if (lock_.state() == InstanceLock::State::HeldElsewhere) {
      const auto deadline = std::chrono::steady_clock::now() + HANDOFF_TIMEOUT;
      auto frame = encode_frame(COPYDATA_TAG_NUL_SEPARATED, encode_forwarded_launch(current_directory(), platform::current_command_line()));
      auto outcome = forward_frame(endpoint_path, frame, deadline);
      if (outcome.kind == ForwardOutcome::Kind::NoEndpoint) {
        // Independent instance: it keeps its hold on the lock, neither receives nor forwards.
        callback_ = nullptr;
        return {};
      }
      if (outcome.kind == ForwardOutcome::Kind::Failed) {
        diagnostics::warn(kTarget, "failed to forward arguments to the running instance within " +
                                       std::to_string(HANDOFF_TIMEOUT.count()) + "ms (error " +
                                       std::to_string(outcome.error) + ")");
      }
      app.exit_cleanup();
      exit_process(0);
    }

    // The running instance (also when the lock could not be had at all; then an endpoint that
    // another process still listens on is left alone).
    app_ = app.clone();
    auto endpoint = HandoffEndpoint::open(
        endpoint_path, lock_.state() == InstanceLock::State::First,
        [this](std::uint64_t tag, std::string_view payload) { on_message(tag, payload); },
        EndpointLimits{MAX_HANDOFF_PAYLOAD, HANDOFF_TIMEOUT, 16});
    if (endpoint) {
      endpoint_ = std::move(*endpoint);
    } else {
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
    app_ = {};
  }

 private:
  void on_message(std::uint64_t tag, std::string_view payload) {
    auto launch = decode_forwarded_launch(tag, payload);
    if (!launch || !callback_) return;
    callback_(app_, std::move(launch->args), std::move(launch->cwd));
  }

  SecondInstanceCallback callback_;
  ApplicationHandle app_;
  InstanceLock lock_;
  std::unique_ptr<HandoffEndpoint> endpoint_;
};

}  // namespace

std::unique_ptr<Plugin> sole_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SoleInstancePlugin>(std::move(callback));
}

}  // namespace transom
