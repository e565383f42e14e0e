// The installer's command line and its two quoting rules.
#include "brimvale/update/installer_command.hpp"

#include "transom/utf8.hpp"

namespace brimvale::update {

// Left bare unless empty or holding a space, tab or slash, in which case it is wrapped in double
// quotes. A quote gets the backslashes before it doubled plus one; in a wrapped argument, trailing
// backslashes are doubled before the closing quote. Example: `C:\a b\` becomes `"C:\a b\\"`.
std::string quote_nsis_argument(std::string_view argument) {
  const bool wrap = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (wrap) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      out += c;
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes + 1, '\\');
      out += c;
      backslashes = 0;
    } else {
      out += c;
      backslashes = 0;
    }
  }
  if (wrap) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// Each quote becomes four, and text with a space or quote is wrapped in two quotes each side, for
// use inside the quoted LAUNCHAPPARGS value. Empty gives four quotes.
std::string quote_msi_argument(std::string_view argument) {
  std::string text = transom::to_valid_utf8(argument);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  escaped.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t eq = escaped.find('=');
  // An option keeps its name bare: `-d=a b` becomes `-d=""a b""`.
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

// Joins with single spaces and quotes nothing, so each parameter must arrive already quoted.
std::string InstallerCommand::parameter_text() const {
  std::string text;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i) text += ' ';
    text += parameters[i];
  }
  return text;
}

// The first program argument is dropped, and the rest are passed on only when relaunching.
// installer_args go in unquoted: after the update flags for NSIS, after /promptrestart for MSI.
InstallerCommand installer_command(const CommandInputs& in) {
  InstallerCommand cmd;
  auto& p = cmd.parameters;
  const auto passed_on = in.program_args.empty() ? in.program_args : in.program_args.subspan(1);
  if (in.kind == InstallerKind::Nsis) {
    cmd.file = in.installer_path;
    if (in.mode == InstallMode::quiet) p.emplace_back("/S");
    if (in.mode == InstallMode::passive) p.emplace_back("/P");
    p.emplace_back("/UPDATE");
    if (in.relaunch) {
      // basicUi leaves out /R.
      if (in.mode != InstallMode::basicUi) p.emplace_back("/R");
      p.emplace_back("/ARGS");
      for (const auto& a : passed_on) p.push_back(quote_nsis_argument(a));
    }
    p.insert(p.end(), in.installer_args.begin(), in.installer_args.end());
    return cmd;
  }
  cmd.file = in.systemroot ? *in.systemroot + "/System32/msiexec.exe" : std::string("msiexec.exe");
  p.emplace_back("/i");
  p.push_back(in.installer_path);
  switch (in.mode) {
    case InstallMode::basicUi: p.emplace_back("/qb+"); break;
    case InstallMode::quiet: p.emplace_back("/quiet"); break;
    case InstallMode::passive: p.emplace_back("/passive"); break;
  }
  p.emplace_back("/promptrestart");
  p.insert(p.end(), in.installer_args.begin(), in.installer_args.end());
  if (in.relaunch) {
    p.emplace_back("AUTOLAUNCHAPP=True");
    std::string launch = "LAUNCHAPPARGS=\"";
    for (std::size_t i = 0; i < passed_on.size(); ++i) {
      if (i) launch += ' ';
      launch += quote_msi_argument(passed_on[i]);
    }
    launch += '"';
    p.push_back(std::move(launch));
  }
  return cmd;
}

}  // namespace brimvale::update
