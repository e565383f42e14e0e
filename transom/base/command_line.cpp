// The Windows command-line splitting rules (what follows the program name), written out by hand:
// the installer that ShellExecuteW starts reads its parameter text this way.
#include "transom/command_line.hpp"

namespace transom {

std::vector<std::string> split_windows_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;  // something (even an empty pair of quotes) has started an argument
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) args.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t count = 0;
      while (i < n && text[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < n && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to the branch below, as a delimiter.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      ++i;
      if (quoted && i < n && text[i] == '"') {
        // A doubled quote inside quotes: a literal quote, and quoting ends.
        current += '"';
        quoted = false;
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

}  // namespace transom
