#pragma once
// The command line an installer is started on, and the two quoting rules it uses: NSIS arguments
// as the Windows command-line splitting reads them back, MSI arguments inside the LAUNCHAPPARGS
// property as msiexec reads property values.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/update/installer.hpp"
#include "brimvale/update/settings.hpp"

namespace brimvale::update {

// Wrapped in double quotes when empty or holding a blank, a tab or "/"; a double quote follows
// 2c+1 backslashes where c backslashes stood before it; backslashes before the closing quote are
// doubled; other backslashes stay single.  a/b -> "a/b"   a"b -> a\"b   C:\my dir\ -> "C:\my dir\\"
std::string quote_nsis_argument(std::string_view argument);

// Invalid UTF-8 becomes U+FFFD first. Empty -> four double quotes; no blank and no double quote
// -> unchanged; else each double quote becomes four, and the text is wrapped in two double quotes
// (after the first "=" when it starts with "-" and holds one).  --name=two words -> --name=""two words""
std::string quote_msi_argument(std::string_view argument);

struct InstallerCommand {
  std::string file;                     // what to start
  std::vector<std::string> parameters;  // in order
  // The parameters joined with single blanks.
  std::string parameter_text() const;
  bool operator==(const InstallerCommand&) const = default;
};

// What the command is made from. `program_args` is the program's own command line, its own
// path first (never passed on).
struct CommandInputs {
  InstallerKind kind = InstallerKind::Nsis;
  std::string installer_path;  // PreparedInstaller::path (MSI: already in double quotes)
  InstallMode mode = InstallMode::passive;
  std::span<const std::string> installer_args;
  std::span<const std::string> program_args;
  bool relaunch = true;
  std::optional<std::string> systemroot;  // MSI: <systemroot>/System32/msiexec.exe, else "msiexec.exe"
};

// NSIS: the installer, [/S|/P] /UPDATE [[/R] /ARGS <args quoted>] <installer args>.
// MSI: msiexec, /i "<path>" /qb+|/quiet|/passive /promptrestart <installer args>
//      [AUTOLAUNCHAPP=True LAUNCHAPPARGS="<args quoted, blank-joined>"].
InstallerCommand installer_command(const CommandInputs& inputs);

}  // namespace brimvale::update
