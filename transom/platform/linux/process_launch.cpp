// The process's command line and executable (from /proc) and working directory.
#include "transom/platform/process_launch.hpp"

#include <unistd.h>

#include <cerrno>

#include "transom/platform/whole_file.hpp"

namespace transom::platform {

std::vector<std::string> command_line() {
  // Plain reads, not a file stream: the process's first stream builds the C++ locale, which a
  // launch that only hands over to the running instance would set up for nothing else.
  const std::string all = read_regular_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::filesystem::path executable() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);  // may have been cut short: read again with room to spare
  }
}

std::string working_directory() {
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

}  // namespace transom::platform
