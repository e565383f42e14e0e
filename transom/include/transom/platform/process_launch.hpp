#pragma once
// How this process was launched: its command line, its executable and its working directory.
#include <filesystem>
#include <string>
#include <vector>

namespace transom::platform {

// The whole command line as the process was started, the program path first.
std::vector<std::string> command_line();

// The executable as the process was started; empty when unknown.
std::filesystem::path executable();

// The current directory, or "" when it cannot be read.
std::string working_directory();

}  // namespace transom::platform
