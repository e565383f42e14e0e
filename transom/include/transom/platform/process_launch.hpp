#pragma once
// How this process was launched: its command line and its working directory.
#include <string>
#include <vector>

namespace transom::platform {

// The whole command line as the process was started, the program path first.
std::vector<std::string> command_line();

// The current directory, or "" when it cannot be read.
std::string working_directory();

}  // namespace transom::platform
