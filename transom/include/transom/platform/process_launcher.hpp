#pragma once
// ProcessLauncher: starts other programs, in the two ways the shell needs. `shell_execute` stands
// in for ShellExecuteW "open" and answers in its numbering; `spawn` starts a program on an
// argument list (the restart).
//
// Both start the file directly, never through a shell, with this process's environment and
// working folder; a file that the system refuses to execute as a program (ENOEXEC: a script
// without "#!") is run by /bin/sh with the file as its own argument. A name without "/" is looked
// up in $PATH. The started program is not waited for. It starts with default signal handling,
// nothing blocked, and no descriptor of ours beyond the standard three.
//
// A file in a private folder (private_folder.hpp) is started through the folder's descriptor instead
// of its path, which another user may have pointed elsewhere by then: the file is opened in the
// folder without following a link, checked to be a plain file, and started from that descriptor
// (execveat). A program run through an interpreter (its "#!" line, a binary format the system has
// registered, or /bin/sh) gets one descriptor more, number 3: the file itself, opened for no
// access, through which the interpreter reads it ("/dev/fd/3"); its path could lead elsewhere.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace transom::platform {

class PrivateFolder;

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
  // The file named `name` in `folder`, started as above through the folder's descriptor. `file`
  // is its full path, what it is told as its own name (argv[0]; $0 when /bin/sh runs it).
  static std::intptr_t shell_execute(const PrivateFolder& folder, const std::string& name, const std::string& file,
                                     const std::string& parameters);

  // `program` started with `args` after its own name; the error is the errno of the failure.
  static std::expected<void, int> spawn(const std::filesystem::path& program, std::span<const std::string> args);

  // The start-result code for an errno of a start.
  static std::intptr_t shell_execute_code(int error);
};

}  // namespace transom::platform
