// The path plug-in: lexical POSIX path functions and the system's folders.
#include <filesystem>

#include "args.hpp"
#include "core_plugin.hpp"
#include "transom/application.hpp"
#include "transom/config.hpp"
#include "transom/core_plugins.hpp"
#include "transom/folders.hpp"

namespace transom {
namespace paths {
namespace {

// Splits on every '/' and keeps empty segments. For example, "a//b/" gives "a", "", "b", "", and
// an empty path gives one empty segment.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Stops at one character so the root stays "/". For example, "a//" becomes "a" and "//" becomes
// "/".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Drops empty and "." segments and folds each ".." into the segment before it. A relative path
// keeps leading ".." that have nothing to cancel, an absolute one drops them at the root, and a
// trailing slash is kept. Traced: "a/./b/../../../c/" gives "../c/", and "/../x" gives "/x".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (auto segment : segments(path)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // When every segment cancels out, "a/.." gives "." and "a/../" gives "./".
  if (kept.empty()) return absolute ? "/" : trailing ? "./" : ".";
  if (trailing) out += '/';
  return out;
}

// Empty parts are skipped, and a later absolute part does not restart the path. For example, "a"
// and "/b" make "a//b", which normalizes to "a/b"; no parts at all give ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// Walks the parts from the last one back, putting each in front, and stops once the result is
// absolute, so the rightmost absolute part wins. For example, "/a", "/b", "c" gives "/b/c".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  // With no absolute part, cwd is put in front; with no non-empty parts, the result is cwd alone.
  if (!is_absolute(resolved)) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  std::string out = normalize(resolved);
  // normalize keeps a trailing slash, but resolve drops it, leaving one only for the root.
  return std::string(without_trailing_slashes(out));
}

// Trailing slashes, and the slashes between the parent and the last segment, are ignored. For
// example, "/a//b/" gives "/a", "/a" gives "/", and "a" gives ".".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_slashes(path);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  auto parent = without_trailing_slashes(path.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

// The last segment after trailing slashes are removed; "/" and "" both give "". ext is cut only as
// a proper suffix, so "a.txt" with ".txt" gives "a" but ".txt" stays ".txt".
std::string basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

// Taken from the last dot of the basename. A leading dot or no dot gives "", so ".bashrc" has no
// extension, while "a.tar.gz" gives ".gz" and "a." gives ".".
std::string extname(std::string_view path) {
  const std::string base = basename(path);
  if (base == "." || base == "..") return "";
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

// Maps a directory name to a folder from folders. The app-specific names add the identifier as one
// more element under their base; for example, appLog is the local app data folder, then the
// identifier, then logs. An unknown name gives an error that quotes it.
std::expected<std::filesystem::path, std::string> base_directory(std::string_view name, std::string_view identifier) {
  using folders::UserFolder;
  const std::filesystem::path app(identifier);
  // Appends rest only when base holds a path, so a folder lookup's error passes through unchanged.
  auto under = [](std::expected<std::filesystem::path, std::string> base, const std::filesystem::path& rest) {
    return base ? std::expected<std::filesystem::path, std::string>(*base / rest) : base;
  };
  if (name == "home") return folders::user_folder(UserFolder::Home);
  if (name == "config") return folders::roaming_app_data();
  if (name == "data" || name == "localData") return folders::local_app_data();
  if (name == "cache") return folders::user_folder(UserFolder::Cache);
  if (name == "runtime") return folders::user_folder(UserFolder::Runtime);
  if (name == "temp") return folders::temp_dir();
  if (name == "desktop") return folders::user_folder(UserFolder::Desktop);
  if (name == "document") return folders::user_folder(UserFolder::Documents);
  if (name == "download") return folders::user_folder(UserFolder::Downloads);
  if (name == "audio") return folders::user_folder(UserFolder::Music);
  if (name == "picture") return folders::user_folder(UserFolder::Pictures);
  if (name == "public") return folders::user_folder(UserFolder::PublicShare);
  if (name == "template") return folders::user_folder(UserFolder::Templates);
  if (name == "video") return folders::user_folder(UserFolder::Videos);
  if (name == "font") return under(folders::local_app_data(), "fonts");
  if (name == "executable" || name == "resource") return folders::user_folder(UserFolder::Executable);
  if (name == "appConfig") return under(folders::roaming_app_data(), app);
  if (name == "appData" || name == "appLocalData") return under(folders::local_app_data(), app);
  if (name == "appCache") return under(folders::user_folder(UserFolder::Cache), app);
  if (name == "appLog") return under(folders::local_app_data(), app / "logs");
  return std::unexpected("unknown directory \"" + std::string(name) + "\"");
}

}  // namespace paths

namespace bridge {
namespace {

class PathPlugin final : public CorePlugin {
 public:
  PathPlugin() : CorePlugin("path") {
    add("resolve_directory", [](const ApplicationHandle& app, Window&, const InvokeRequest& r) -> InvokeResult {
      auto directory = text_argument(r, "directory");
      if (!directory) return fail(directory.error());
      auto path = optional_text_argument(r, "path");
      if (!path) return fail(path.error());
      auto base = paths::base_directory(*directory, app.config().identifier);
      if (!base) return fail(base.error());
      // The optional path is appended under the base folder and normalized by join; without it,
      // the result is the normalized base.
      return paths::join({base->string(), path->value_or("")});
    });
    add("resolve", [](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto parts = texts_argument(r, "paths");
      if (!parts) return fail(parts.error());
      std::error_code ec;
      // Relative parts are resolved against the process's working folder, and the call fails if
      // the system cannot report it.
      const auto cwd = std::filesystem::current_path(ec);
      if (ec) return fail("resolve: the working folder is not known: " + ec.message());
      return paths::resolve(*parts, cwd.string());
    });
    add("join", [](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto parts = texts_argument(r, "paths");
      if (!parts) return fail(parts.error());
      return paths::join(*parts);
    });
    // Each of these reads only the "path" text argument; basename also takes an optional ext, so
    // it is added by hand below.
    add_text_function("normalize", [](std::string_view p) -> nlohmann::json { return paths::normalize(p); });
    add_text_function("dirname", [](std::string_view p) -> nlohmann::json { return paths::dirname(p); });
    add_text_function("extname", [](std::string_view p) -> nlohmann::json { return paths::extname(p); });
    add_text_function("is_absolute", [](std::string_view p) -> nlohmann::json { return paths::is_absolute(p); });
    add("basename", [](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto path = text_argument(r, "path");
      if (!path) return fail(path.error());
      auto ext = optional_text_argument(r, "ext");
      if (!ext) return fail(ext.error());
      return paths::basename(*path, ext->value_or(""));
    });
  }

 private:
  // Turns a function of one text into a handler that reads "path" and returns text_argument's
  // error when that fails. Only capture-less lambdas convert to the function pointer taken here.
  void add_text_function(std::string name, nlohmann::json (*fn)(std::string_view)) {
    add(std::move(name), [fn](const ApplicationHandle&, Window&, const InvokeRequest& r) -> InvokeResult {
      auto path = text_argument(r, "path");
      if (!path) return fail(path.error());
      return fn(*path);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace bridge
}  // namespace transom
