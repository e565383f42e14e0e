// The hand-off's pure rules: the kind of a download, both quoting rules, the installer command
// lines, and the Windows command-line splitting that reads the NSIS quoting back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimvale/update/installer.hpp"
#include "brimvale/update/installer_command.hpp"
#include "transom/command_line.hpp"

namespace brimvale::update {
namespace {

// Builds a byte vector from int literals so the table rows can mix hex values and character
// literals; each value is narrowed to uint8_t, so only 0 to 255 keep their value.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// download_kind judges only the leading bytes. An empty or one-byte input is Unknown. The two-byte
// Nsis prefix is enough even when the Zip bytes follow it. The Zip and Msi prefixes must be whole:
// the same rows with their last byte dropped give Unknown. A Zip prefix with a wrong fourth byte
// is refused even when other bytes follow.
TEST(DownloadKind, LeadingBytesAlone) {
  struct Case {
    std::vector<std::uint8_t> data;
    DownloadKind kind;
  } cases[] = {
      {bytes({}), DownloadKind::Unknown},
      {bytes({0x4D}), DownloadKind::Unknown},
      {bytes({0x4D, 0x5A}), DownloadKind::Nsis},
      {bytes({0x4D, 0x5A, 0x50, 0x4B, 0x03, 0x04}), DownloadKind::Nsis},
      {bytes({0x50, 0x4B, 0x03, 0x04}), DownloadKind::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), DownloadKind::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08, 0x00}), DownloadKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), DownloadKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}), DownloadKind::Unknown},
      {bytes({0x50, 0x4B, 0x03, 0x05, 0x4D, 0x5A}), DownloadKind::Unknown},
      {bytes({0x50, 0x4B, 0x03}), DownloadKind::Unknown},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), DownloadKind::Msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), DownloadKind::Unknown},
      {bytes({0x7F, 'E', 'L', 'F'}), DownloadKind::Unknown},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the failing byte vector is printed instead.
    EXPECT_EQ(download_kind(c.data), c.kind) << ::testing::PrintToString(c.data);
  }
}

// Words with no blank, tab or slash pass through as they are, and anything else is wrapped in
// quotes. A quote inside gets a backslash, and each backslash right before it is doubled, so a\"b
// keeps its backslash and gains two more. A trailing backslash is doubled only when a closing
// quote follows it: "C:\dir\" stays as it is, while "C:\my dir\" ends in two backslashes and then
// the quote. An empty argument becomes a pair of quotes so that it still counts as an argument.
TEST(Quoting, NsisArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"alpha", "alpha"},
      {"a/b", "\"a/b\""},
      {"a\"b", "a\\\"b"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_nsis_argument(in), out) << in;
}

// Plain words, options, backslashes and even a tab pass unchanged, because only a blank or an
// empty text triggers quoting. Quoting uses doubled quotes, and a quote inside becomes four
// quotes, because the result is later placed inside the quoted LAUNCHAPPARGS value. In --name=two
// words only the part after '=' is wrapped. Bytes that are not valid UTF-8, including a sequence
// cut off at the end, each become the three-byte replacement character.
TEST(Quoting, MsiArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\"\"\""},
      {"alpha", "alpha"},
      {"-x", "-x"},
      {"a\\b", "a\\b"},
      {"--name=two words", "--name=\"\"two words\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
      {"tab\tonly", "tab\tonly"},
      {"two words", "\"\"two words\"\""},
      {"bad\xFF byte", "\"\"bad\xEF\xBF\xBD byte\"\""},
      {"\xC3\xA9t\xC3", "\xC3\xA9t\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_msi_argument(in), out) << in;
}

// One row of the command-line table: the inputs given to installer_command and the file and
// parameter list expected back. systemroot is the SYSTEMROOT value that the msiexec path is built
// from.
struct CommandCase {
  const char* name;
  InstallerKind kind;
  InstallMode mode;
  std::vector<std::string> program_args;
  std::vector<std::string> installer_args;
  bool relaunch;
  std::optional<std::string> systemroot;
  std::string file;
  std::vector<std::string> parameters;
};

// For NSIS the exe itself is run. The mode flag is /P for passive, /S for quiet and nothing for
// basicUi, and /UPDATE always follows. /R is added when relaunching in passive or quiet mode, and
// /ARGS is added whenever relaunching. Then come the program arguments without the first one,
// which is the program path, each NSIS-quoted, and last the installer arguments as given. For MSI,
// msiexec is run from SYSTEMROOT, or by bare name when that is unset. Its parameters are /i, the
// path, the mode, /promptrestart, the relaunch properties when relaunching, and then the installer
// arguments.
TEST(InstallerCommand, CommandLines) {
  const std::string exe = "/tmp/Brimvale-1.0.3-updater-Xk3p9Q/Brimvale-1.0.3-installer.exe";
  const std::string msi = "\"/tmp/Brimvale-1.0.3-updater-Xk3p9Q/Brimvale-1.0.3-installer.msi\"";
  const std::vector<std::string> alone{"/opt/brimvale"};
  const std::vector<std::string> two{"/opt/brimvale", "alpha", "two words"};
  const std::string msiexec = "C:\\Windows/System32/msiexec.exe";
  const CommandCase cases[] = {
      {"nsis, no arguments", InstallerKind::Nsis, InstallMode::passive, alone, {}, true, "C:\\Windows", exe,
       {"/P", "/UPDATE", "/R", "/ARGS"}},
      {"nsis, two arguments", InstallerKind::Nsis, InstallMode::passive, two, {}, true, std::nullopt, exe,
       {"/P", "/UPDATE", "/R", "/ARGS", "alpha", "\"two words\""}},
      {"msi, no arguments", InstallerKind::Msi, InstallMode::passive, alone, {}, true, "C:\\Windows", msiexec,
       {"/i", msi, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}},
      {"msi, two arguments", InstallerKind::Msi, InstallMode::passive, two, {}, true, "C:\\Windows", msiexec,
       {"/i", msi, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"alpha \"\"two words\"\"\""}},
      {"nsis, basicUi", InstallerKind::Nsis, InstallMode::basicUi, two, {}, true, std::nullopt, exe,
       {"/UPDATE", "/ARGS", "alpha", "\"two words\""}},
      {"nsis, quiet, installer arguments", InstallerKind::Nsis, InstallMode::quiet, two, {"/D=C:\\x y", "-v"}, true,
       std::nullopt, exe, {"/S", "/UPDATE", "/R", "/ARGS", "alpha", "\"two words\"", "/D=C:\\x y", "-v"}},
      {"msi, basicUi", InstallerKind::Msi, InstallMode::basicUi, alone, {}, true, "C:\\Windows", msiexec,
       {"/i", msi, "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}},
      {"nsis, relaunch off", InstallerKind::Nsis, InstallMode::passive, two, {"-v"}, false, std::nullopt, exe,
       {"/P", "/UPDATE", "-v"}},
      {"msi, relaunch off", InstallerKind::Msi, InstallMode::quiet, two, {"A=1"}, false, "C:\\Windows", msiexec,
       {"/i", msi, "/quiet", "/promptrestart", "A=1"}},
      {"msi, SYSTEMROOT unset", InstallerKind::Msi, InstallMode::passive, alone, {}, true, std::nullopt, "msiexec.exe",
       {"/i", msi, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}},
  };
  for (const auto& c : cases) {
    // The path differs by kind: the bare exe path for NSIS, and for MSI the path already in
    // quotes, which comes back unchanged as the second parameter.
    auto cmd = installer_command(CommandInputs{c.kind, c.kind == InstallerKind::Nsis ? exe : msi, c.mode, c.installer_args,
                                               c.program_args, c.relaunch, c.systemroot});
    EXPECT_EQ(cmd.file, c.file) << c.name;
    EXPECT_EQ(cmd.parameters, c.parameters) << c.name;
  }
  // parameter_text joins the parameters with single blanks. The quotes around two words are the
  // ones added when the parameter list was built.
  auto cmd = installer_command(CommandInputs{InstallerKind::Nsis, exe, InstallMode::passive, {}, two, true, std::nullopt});
  EXPECT_EQ(cmd.parameter_text(), "/P /UPDATE /R /ARGS alpha \"two words\"");
}

// Blanks and tabs separate arguments, and quotes group text and are dropped. Backslashes stay as
// written unless a quote follows them: then each pair becomes one backslash, and an odd one
// escapes the quote, as a\\"b c" gives a\b c. A quote left open runs to the end of the text, and
// an empty pair of quotes is still one empty argument.
TEST(CommandLineSplitting, Forms) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"\"", {""}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"a\"\"b\" c", {"a\"b c"}},   // a doubled quote inside quotes ends the quoting
      {"\"\"\"", {"\""}},
      {"\"open", {"open"}},
  };
  for (const auto& [text, args] : cases) EXPECT_EQ(transom::split_windows_command_line(text), args) << text;
}

// A round trip. Each argument is quoted with the NSIS rule and the results are joined with single
// blanks. The split must then give back exactly the same list, including empty arguments, lone
// quotes, trailing backslashes, a trailing blank and a byte that is not valid UTF-8.
TEST(CommandLineSplitting, ReadsBackTheNsisQuoting) {
  const std::vector<std::string> args{"",          "alpha",         "two words", "a/b",      "a\"b",      "a\\\"b",
                                      "C:\\dir\\", "C:\\my dir\\",  "\\\\",      "\"",       "\\\"",      "tab\there",
                                      "x \\\\\"y", "trailing\\\\ ", "\"\"",      "é ü \xFF", "end\\"};
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += ' ';
    text += quote_nsis_argument(args[i]);
  }
  EXPECT_EQ(transom::split_windows_command_line(text), args) << text;
}

}  // namespace
}  // namespace brimvale::update
