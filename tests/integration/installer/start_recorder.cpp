// Stands in for an installer that is a program of its own, not a script: writes what it was
// started with beside $FAKE_INSTALLER_OUT. Its own name goes to "<out>.self", the state it
// started in to "<out>.state" (the blocked and ignored signals as /proc/self/status gives them,
// and its open descriptors), and its arguments, each followed by a NUL, to "<out>", written last.
// Where /proc is not mounted, the state holds the descriptors alone, found by asking for each
// number up to the limit, and the recorder ends without the leak check of a sanitizer build, which
// reads /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("FAKE_INSTALLER_OUT");
  if (out == nullptr) return 2;
  const std::string path = out;
  std::ofstream(path + ".self") << argv[0];

  std::string state;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) state += line + "\n";
  }
  status.close();
  std::set<int> open;
  DIR* fds = opendir("/proc/self/fd");
  const bool proc = fds != nullptr;
  if (proc) {
    while (const dirent* e = readdir(fds)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(fds)) open.insert(std::atoi(e->d_name));
    }
    closedir(fds);
  } else {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 2;
    const int limit = static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX));
    for (int fd = 0; fd < limit; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) open.insert(fd);
    }
  }
  state += "descriptors:";
  for (int fd : open) state += " " + std::to_string(fd);
  std::ofstream(path + ".state") << state << "\n";

  {
    std::ofstream args(path + ".part", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\0';
  }
  const int code = std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 2;
  if (!proc) _exit(code);
  return code;
}
