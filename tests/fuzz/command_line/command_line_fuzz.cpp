// The Windows command-line splitting on any text, and the two quoting rules of the installer
// start against it. The input is a list of arguments, each ending at a 0x00 byte.
//   NSIS: the arguments quoted and joined with blanks split back to the same list.
//   MSI: inside the LAUNCHAPPARGS value msiexec reads each "" as one ", and the program then
//        splits what it gets; that gives back the argument for every argument the rule is made
//        for. The rule leaves out (it splits or changes them): a tab, a backslash or a double
//        quote anywhere, and in an argument that begins with "-", a blank before the first "="
//        (msi-blank-before-equals in the corpus).
#include <string>
#include <vector>

#include "brimvale/update/installer_command.hpp"
#include "fuzz_check.hpp"
#include "transom/command_line.hpp"
#include "transom/utf8.hpp"

namespace {

// msiexec's reading of a quoted property value.
std::string property_value(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    out += quoted[i];
    if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  const auto text = brimvale::fuzz::as_text(data, size);
  for (const auto& a : transom::split_windows_command_line(text)) FUZZ_CHECK(a.size() <= text.size());

  std::vector<std::string> args;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return 0;

  std::string nsis;
  for (const auto& a : args) nsis += (nsis.empty() ? "" : " ") + bu::quote_nsis_argument(a);
  FUZZ_CHECK(transom::split_windows_command_line(nsis) == args);

  for (const auto& a : args) {
    const std::string quoted = bu::quote_msi_argument(a);
    if (a.find_first_of("\t\\\"") != std::string::npos || !transom::is_valid_utf8(a)) continue;
    const auto eq = a.find('=');
    if (!a.empty() && a.front() == '-' && eq != std::string::npos && a.find(' ') < eq) continue;
    const auto back = transom::split_windows_command_line(property_value(quoted));
    FUZZ_CHECK(back.size() == 1 && back[0] == a);
  }
  return 0;
}
