/*
 * Runs a body on a new pthread with a chosen stack size and thread name, waits for it, and reports
 * whether the body returned true. Failures to set up or start the thread carry the system's error
 * number. The name, the body and its result reach the thread through a Start record on the
 * caller's stack, which stays valid because the caller joins the thread before returning.
 */
#include "context_thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <expected>

namespace brimvale {

std::string ThreadStartError::debug() const {
  // EAGAIN, ENOMEM and EINVAL each get their own kind name, and any other code is reported as
  // Uncategorized.
  const char* kind = code == EAGAIN ? "WouldBlock" : code == ENOMEM ? "OutOfMemory" : code == EINVAL ? "InvalidInput" : "Uncategorized";
  return "Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" + std::strerror(code) + "\" }";
}

namespace {
struct Start {
  const char* name;
  std::function<bool()> body;
  bool ok = false;
};
}  // namespace

std::expected<ThreadOutcome, ThreadStartError> run_on_thread(const char* name, std::size_t stack_size,
                                                             std::function<bool()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(ThreadStartError{rc});
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(ThreadStartError{rc});
  }
  Start start{name, std::move(body)};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* s = static_cast<Start*>(arg);
        pthread_setname_np(pthread_self(), s->name);
        s->ok = s->body();
        return nullptr;
      },
      &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ThreadStartError{rc});
  pthread_join(thread, nullptr);
  return start.ok ? ThreadOutcome::Finished : ThreadOutcome::Failed;
}

}  // namespace brimvale
