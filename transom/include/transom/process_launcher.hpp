#pragma once
// ProcessLauncher: starts other programs, in the two ways the shell needs. `shell_execute` stands
// in for ShellExecuteW "open" and answers in its numbering; `spawn` starts a program on an
// argument list (the restart).
//
// Both start the file directly with posix_spawn, never through a shell, with this process's
// environment and working folder; a file that the system refuses to execute as a program
// (ENOEXEC: a script without "#!") is run by /bin/sh with the file as its own argument. A name
// without "/" is looked up in $PATH. The started program is not waited for.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace transom::platform {

class ProcessLauncher {
 public:
  // ShellExecuteW start results: above 32 means started.
  static constexpr std::intptr_t STARTED = 42;
  static constexpr std::intptr_t OUT_OF_RESOURCES = 0;   // E2BIG, EAGAIN, EMFILE, ENFILE
  static constexpr std::intptr_t FILE_NOT_FOUND = 2;     // ENOENT
  static constexpr std::intptr_t PATH_NOT_FOUND = 3;     // ENOTDIR, ENAMETOOLONG, ELOOP
  static constexpr std::intptr_t ACCESS_DENIED = 5;      // EACCES, EPERM, EISDIR
  static constexpr std::intptr_t OUT_OF_MEMORY = 8;      // ENOMEM
  static constexpr std::intptr_t BAD_FORMAT = 11;        // ELIBBAD, ELIBACC
  static constexpr std::intptr_t SHARING_VIOLATION = 26; // ETXTBSY
  static constexpr std::intptr_t NO_ASSOCIATION = 31;    // anything else

  // `file` started with `parameters` split by the Windows command-line rules (command_line.hpp).
  // An empty file name or one holding a NUL is FILE_NOT_FOUND.
  static std::intptr_t shell_execute(const std::string& file, const std::string& parameters);

  // `program` started with `args` after its own name; the error is the errno of the failure.
  static std::expected<void, int> spawn(const std::filesystem::path& program, std::span<const std::string> args);

  // The start-result code for an errno of posix_spawn.
  static std::intptr_t shell_execute_code(int error);
};

}  // namespace transom::platform
