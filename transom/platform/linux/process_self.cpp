// This process's own command line and executable, as the system recorded them at its start.
#include <system_error>

#include "transom/command_line.hpp"
#include "transom/platform/process_launch.hpp"

namespace transom::platform {

std::vector<std::string> current_command_line() { return command_line(); }

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace transom::platform
