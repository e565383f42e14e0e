#pragma once
// The name of the calling thread, as failure reports show it.
#include <string>

namespace transom::platform {

// "main" on the process's first thread; otherwise the name the thread was given, or "<unnamed>"
// when the system cannot tell.
std::string current_thread_name();

}  // namespace transom::platform
