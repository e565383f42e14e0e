#pragma once
// Command lines: the Windows splitting rules that an installer started on a parameter text reads
// its arguments by, and this process's own command line.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace transom {

// Splits a parameter text (no program name in front) as CommandLineToArgvW splits what follows
// the program name: arguments end at a blank or tab outside quotes; 2n backslashes before a
// double quote give n backslashes and the quote opens or closes quoting; 2n+1 give n and a
// literal quote; other backslashes are literal; inside quotes, a doubled quote gives a literal
// quote and closes quoting. `""` is an empty argument.
std::vector<std::string> split_windows_command_line(std::string_view text);

namespace platform {

// This process's command line as it was started, its program first (/proc/self/cmdline).
std::vector<std::string> current_command_line();
// This process's executable as it was started (/proc/self/exe); empty when unknown.
std::filesystem::path current_executable();

}  // namespace platform

}  // namespace transom
