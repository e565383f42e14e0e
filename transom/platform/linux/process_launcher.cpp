// ProcessLauncher on POSIX: posix_spawn, no shell, /bin/sh only for files the system will not
// execute itself, and errno turned into the ShellExecuteW start results.
#include "transom/process_launcher.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "transom/command_line.hpp"

extern char** environ;

namespace transom::platform {
namespace {

// One posix_spawn of `path` with `argv`; errno on failure.
int spawn_once(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);

  // The child starts with default signal handling and nothing blocked, whatever thread starts
  // it, and with no descriptor of ours beyond the standard three.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// The file itself, or /bin/sh running it when the system does not take it for a program.
int spawn_file(const std::string& path, const std::string& name, std::span<const std::string> args) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  int error = spawn_once(path, argv);
  if (error != ENOEXEC) return error;
  std::vector<std::string> shell{"/bin/sh", path};
  shell.insert(shell.end(), args.begin(), args.end());
  return spawn_once("/bin/sh", shell);
}

// A name with "/" as it is; a bare name looked up in $PATH as execvp does.
int spawn_program(const std::string& file, std::span<const std::string> args) {
  if (file.empty() || file.find('\0') != std::string::npos) return ENOENT;
  if (file.find('/') != std::string::npos) return spawn_file(file, file, args);
  const char* env = std::getenv("PATH");
  std::string_view search = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    std::string dir(search.substr(start, end - start));
    start = end + 1;
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + file;
    int error = spawn_file(candidate, file, args);
    if (error == 0) return 0;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG && error != ELOOP) {
      return error;
    }
  }
  return denied ? EACCES : ENOENT;
}

}  // namespace

std::intptr_t ProcessLauncher::shell_execute_code(int error) {
  switch (error) {
    case 0: return STARTED;
    case E2BIG: case EAGAIN: case EMFILE: case ENFILE: return OUT_OF_RESOURCES;
    case ENOENT: return FILE_NOT_FOUND;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return ACCESS_DENIED;
    case ENOMEM: return OUT_OF_MEMORY;
    case ELIBBAD: case ELIBACC: return BAD_FORMAT;
    case ETXTBSY: return SHARING_VIOLATION;
    default: return NO_ASSOCIATION;
  }
}

std::intptr_t ProcessLauncher::shell_execute(const std::string& file, const std::string& parameters) {
  return shell_execute_code(spawn_program(file, split_windows_command_line(parameters)));
}

std::expected<void, int> ProcessLauncher::spawn(const std::filesystem::path& program, std::span<const std::string> args) {
  if (int error = spawn_program(program.string(), args); error != 0) return std::unexpected(error);
  return {};
}

}  // namespace transom::platform
