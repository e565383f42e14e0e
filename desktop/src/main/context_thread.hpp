#pragma once
// The thread on which the application context is built: a pthread with a stack of its own size
// and a fixed name.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace brimvale {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr const char* CONTEXT_THREAD_NAME = "transom-context";  // 15 bytes, the system's limit

struct ThreadStartError {
  int code;  // the system's error number
  std::string debug() const;
};

enum class ThreadOutcome { Finished, Failed };

// Runs `body` on a new thread with the given stack size and name and waits for it. The body
// returns false to end the thread with a failure.
std::expected<ThreadOutcome, ThreadStartError> run_on_thread(const char* name, std::size_t stack_size,
                                                             std::function<bool()> body);

}  // namespace brimvale
