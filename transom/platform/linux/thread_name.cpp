// Thread names on Linux: the first thread's id is the process id; others are named with
// pthread_setname_np.
#include "transom/platform/thread_name.hpp"

#include <pthread.h>
#include <unistd.h>

namespace transom::platform {

std::string current_thread_name() {
  if (gettid() == getpid()) return "main";
  char name[32];
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<unnamed>";
  return name;
}

}  // namespace transom::platform
