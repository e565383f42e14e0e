#pragma once
// The shell's own plug-ins, which the run puts before the program's: the core plug-ins path,
// event, window, webview, app, resources, image and menu, and the bridge's channels. This shell
// has no tray plug-in.
//
// Their page commands take one JSON object of arguments and answer JSON:
//   app      version, name, identifier, transom_version (texts), bundle_type (the packaging
//            marker's bundle type), supports_multiple_windows (true), register_listener /
//            remove_listener {"event", "handler"} (the listeners of the calling web view; the app
//            plug-in emits no event on this platform)
//   window   queries of the calling window, or of the window {"label"} when given: title,
//            inner/outer_position {"x","y"}, inner/outer_size {"width","height"}, scale_factor,
//            is_* (booleans), theme ("light"/"dark"), available_monitors, current_monitor,
//            primary_monitor, monitor_from_point {"x","y"} (a monitor {"name", "position",
//            "size", "scaleFactor"} or null), cursor_position, get_all_windows (labels),
//            internal_toggle_maximize (a resizable, maximizable window); physical pixels
//   webview  get_all_webviews ([{"label","windowLabel"}]), webview_position, webview_size
//   path     POSIX paths: join/resolve {"paths": [...]}, normalize/dirname/extname/is_absolute
//            {"path"}, basename {"path", "ext"?}, resolve_directory {"directory", "path"?} with the
//            directory names of base_directory below
//   event, image, menu, resources: present, with no command handler yet ("Command {} not found")
// A bad argument is answered with "<command>: the argument \"<name>\" must be <what>".
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transom/plugin.hpp"
#include "transom/window.hpp"

namespace transom {

// The shell's own version, which "plugin:app|transom_version" reports.
inline constexpr std::string_view SHELL_VERSION = "0.1.0";

std::vector<std::unique_ptr<Plugin>> core_plugins();

// The monitor whose area holds `point`, or nothing.
std::optional<MonitorInfo> monitor_from_point(const std::vector<MonitorInfo>& monitors, PhysicalPosition point);

namespace paths {

// Lexical POSIX path functions: no file is looked at.
std::string normalize(std::string_view path);         // "" -> "."; keeps one trailing "/"
std::string join(const std::vector<std::string>& parts);  // then normalize; nothing -> "."
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);  // absolute, no trailing "/"
std::string dirname(std::string_view path);           // "/a/b" -> "/a", "a" -> ".", "/" -> "/"
std::string basename(std::string_view path, std::string_view ext = {});  // "/a/b.txt" -> "b.txt"
std::string extname(std::string_view path);           // "b.txt" -> ".txt", ".bashrc" -> ""
bool is_absolute(std::string_view path);

// The folder a directory name stands for on this system: "home", "config", "data", "localData",
// "cache", "runtime", "temp", "desktop", "document", "download", "audio", "picture", "public",
// "template", "video", "font", "executable", "resource", and the application's own "appConfig",
// "appData", "appLocalData", "appCache", "appLog" (under `identifier`).
std::expected<std::filesystem::path, std::string> base_directory(std::string_view name, std::string_view identifier);

}  // namespace paths

}  // namespace transom
