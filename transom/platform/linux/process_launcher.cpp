// ProcessLauncher on Linux: vfork, then execve for a path or execveat for a file in a folder held
// open; no shell, /bin/sh only for files the system will not execute itself, and errno turned
// into the ShellExecuteW start results.
#include "transom/platform/process_launcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "transom/command_line.hpp"
#include "private_folder_access.hpp"

extern char** environ;

namespace transom::platform {
namespace {

std::vector<char*> pointers_to(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What a start is given, made before vfork: the child only reads it.
struct Start {
  int fd = -1;                   // the file's descriptor, or -1 to start `path`
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* shell = nullptr;  // for a descriptor's file that /bin/sh must read
};

int open_files_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < static_cast<rlim_t>(INT_MAX)) {
    return static_cast<int>(files.rlim_cur);
  }
  return INT_MAX;
}

// The kernel's signal set: every signal it has, the two that the C library keeps for itself (32
// and 33) among them. Its sigaction and sigprocmask refuse or skip those two, and a program started
// by the C library's posix_spawn has them ignored, which exec hands on; so the kernel is asked
// directly. A kernel sigaction of zeros is the default handling, no flags and nothing masked,
// whatever the field order of the architecture.
constexpr std::size_t kKernelSigsetBytes = (NSIG - 1) / 8;
struct KernelSigset {
  unsigned char bits[kKernelSigsetBytes];
};
// The kernel's set has one bit for each of its signals, 1 up (the C library's NSIG counts signal 0
// too), in whole words of an unsigned long, and it refuses any other size; where the C library
// counts otherwise (MIPS: 127 signals of the kernel's 128), no signal would be reset or blocked.
static_assert(kKernelSigsetBytes * CHAR_BIT == NSIG - 1 && kKernelSigsetBytes % sizeof(unsigned long) == 0,
              "the kernel's signal set is not the C library's signals in whole words");
static_assert(sizeof(KernelSigset) == kKernelSigsetBytes);
struct KernelDefaultAction {
  unsigned char zeros[128] = {};  // more than a kernel sigaction of any architecture
};

void set_kernel_mask(const KernelSigset& mask, KernelSigset* old) {
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, old, kKernelSigsetBytes);
}

// The number of a /proc/self/fd entry, or -1 for "." and "..".
int descriptor_named(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  int fd = 0;
  for (; *name >= '0' && *name <= '9'; ++name) fd = fd * 10 + (*name - '0');
  return fd;
}

// Closes the vfork child's descriptors from `first` up, in its own copy of our table (vfork copies
// the table, it does not share it, so ours stay open). System calls only, made directly: the C
// library's close may act on a pending cancellation. By range where the kernel has close_range
// (5.9); where that fails (an older kernel, or a container's filter that refuses it, with ENOSYS or
// EPERM), each descriptor that /proc/self/fd lists, a call for each descriptor open rather than for
// each number there may be (a call for each number up to a limit of 1,073,741,816 takes minutes);
// and only where /proc cannot be read, every number up to the limit, marked to close as the program
// starts. /proc/self/fd is opened here, in the child: opened before vfork it would list our table,
// which our other threads may change meanwhile, and a descriptor that one of them closed after vfork
// copied the table would stay open in the child.
void close_descriptors_from(int first, int max_fd) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const long dir = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    long got;
    // One pass: the kernel lists the descriptors in the order of their numbers, going on after the
    // last one listed, so closing those listed skips none; and nothing opens one in the child.
    while ((got = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
      for (long at = 0; at < got;) {
        unsigned short length;
        std::memcpy(&length, entries + at + offsetof(dirent64, d_reclen), sizeof length);
        const int fd = descriptor_named(entries + at + offsetof(dirent64, d_name));
        if (fd >= first && fd != dir) ::syscall(SYS_close, fd);
        at += length;
      }
    }
    ::syscall(SYS_close, dir);
    if (got == 0) return;
  }
  for (int d = first; d < max_fd; ++d) ::fcntl(d, F_SETFD, FD_CLOEXEC);
}

// The child of vfork, which runs in our memory and on our stack until it executes or ends: system
// calls only, nothing that allocates or takes a lock, and its failure left in `error`.
[[noreturn]] void start_child(const Start& start, char* const* env, int max_fd, volatile int* error) {
  // Nothing of ours but the standard three reaches the program. A file to execveat is made number 3
  // first, the number an interpreter is given it by, close-on-exec until one must read it (the
  // descriptor it was opened as is close-on-exec too); every other descriptor is closed.
  const int fd = 3;
  if (start.fd >= 0 && start.fd != fd && ::dup3(start.fd, fd, O_CLOEXEC) < 0) {
    *error = errno;
    ::_exit(127);
  }
  close_descriptors_from(start.fd < 0 ? 3 : fd + 1, max_fd);
  const KernelDefaultAction default_action;
  for (int sig = 1; sig < NSIG; ++sig) {
    ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, kKernelSigsetBytes);
  }
  set_kernel_mask(KernelSigset{}, nullptr);

  if (start.fd < 0) {
    ::execve(start.path, start.argv, env);
    *error = errno;
    ::_exit(127);
  }
  ::execveat(fd, "", start.argv, env, AT_EMPTY_PATH);
  int failure = errno;
  // ENOENT from an open file: an interpreter that the file names ("#!", or a registered binary
  // format) cannot reach it through a descriptor that closes as it starts. ENOEXEC: no program,
  // for /bin/sh. Either reads the file through descriptor 3, kept open for it.
  if (failure == ENOENT || failure == ENOEXEC) {
    if (::fcntl(fd, F_SETFD, 0) < 0) {
      failure = errno;
    } else if (failure == ENOENT) {
      ::execveat(fd, "", start.argv, env, AT_EMPTY_PATH);
      failure = errno;
    }
    if (failure == ENOEXEC) {
      ::execve("/bin/sh", start.shell, env);
      failure = errno;
    }
  }
  *error = failure;
  ::_exit(127);
}

// vfork, as posix_spawn does it, but with every signal of the kernel set to its default (see
// KernelSigset) and for a descriptor as well as a path: the child shares our memory until it
// executes, so no signal handler of ours may run in it, and every signal is blocked until it has
// set them all to their defaults. errno of the start; a child that could not start has ended
// already and is reaped, a started one is not waited for.
int start_process(const Start& start) {
  char* const* env = environ;
  const int max_fd = open_files_limit();  // for where neither close_range nor /proc serves
  KernelSigset all, old;
  std::memset(all.bits, 0xff, sizeof all.bits);
  set_kernel_mask(all, &old);
  volatile int child_error = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) start_child(start, env, max_fd, &child_error);
  const int error = pid < 0 ? errno : child_error;
  set_kernel_mask(old, nullptr);
  if (pid > 0 && error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return error;
}

// One start of `path` with `argv`; errno on failure.
int spawn_once(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> pointers = pointers_to(argv);
  return start_process(Start{.path = path.c_str(), .argv = pointers.data()});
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

// What /bin/sh is given for a file that it reads through descriptor 3: the fixed command, then the
// file's path as $0 (the name that it is told, as when the shell is given the file by path) and
// the arguments as $1...
constexpr std::string_view kShellReadsDescriptor3 = ". /dev/fd/3";

// `name` in `folder`, opened there without following a link and started from that descriptor.
int start_in_folder(const PrivateFolder& folder, const std::string& name, const std::string& file,
                    std::span<const std::string> args) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      file.find('\0') != std::string::npos) {
    return ENOENT;
  }
  const int fd = ::openat(PrivateFolderAccess::descriptor(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode)) {
    error = ELOOP;
  } else if (!S_ISREG(st.st_mode)) {
    error = EACCES;  // what execve says of a folder
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }

  std::vector<std::string> direct{file};
  direct.insert(direct.end(), args.begin(), args.end());
  std::vector<std::string> shell{"/bin/sh", "-c", std::string(kShellReadsDescriptor3), file};
  shell.insert(shell.end(), args.begin(), args.end());
  std::vector<char*> direct_pointers = pointers_to(direct), shell_pointers = pointers_to(shell);
  error = start_process(Start{.fd = fd, .argv = direct_pointers.data(), .shell = shell_pointers.data()});
  ::close(fd);
  return error;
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

std::intptr_t ProcessLauncher::shell_execute(const PrivateFolder& folder, const std::string& name, const std::string& file,
                                             const std::string& parameters) {
  return shell_execute_code(start_in_folder(folder, name, file, split_windows_command_line(parameters)));
}

std::expected<void, int> ProcessLauncher::spawn(const std::filesystem::path& program, std::span<const std::string> args) {
  if (int error = spawn_program(program.string(), args); error != 0) return std::unexpected(error);
  return {};
}

}  // namespace transom::platform
