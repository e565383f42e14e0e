// The installer's command line and its two quoting rules.
#include "brimvale/update/installer_command.hpp"

#include <cstdint>

namespace brimvale::update {
namespace {

// The bytes as UTF-8, each maximal ill-formed part replaced by U+FFFD, as the conversion of an
// operating-system string to a Unicode text does.
std::string to_unicode_text(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < n) {
    const std::uint8_t c = at(i);
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const std::uint8_t b = at(i + k);
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) break;
    }
    if (k == need + 1) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += replacement;  // the valid prefix read so far counts as one ill-formed part
    }
    i += k;
  }
  return out;
}

}  // namespace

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

std::string quote_msi_argument(std::string_view argument) {
  std::string text = to_unicode_text(argument);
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
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string InstallerCommand::parameter_text() const {
  std::string text;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i) text += ' ';
    text += parameters[i];
  }
  return text;
}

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
