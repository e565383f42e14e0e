/*
 * Lays out the whole configuration as a tree of plain aggregates with no member functions:
 * ApplicationConfig holds a list of WindowSettings and sections for security, folders, build,
 * bundle and plug-ins. Each field carries its own default initializer, so a value-initialized
 * record is already complete. A choice between kinds of value is a std::variant alternative: start
 * address, overflow guard, content policy and frontend source. A setting that may be left out is a
 * std::optional rather than a sentinel, and plug-in entries stay as raw JSON, so this header gives
 * them no shape.
 */
#pragma once
// The application's configuration record, as the shell reads it. Built once by the generated
// context; read-only afterwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "transom/url.hpp"

namespace transom {

// ---- window settings ----------------------------------------------------------------------------

struct ExternalAddress { Url url; };          // an absolute http or https URL
struct ApplicationPath { std::filesystem::path path; };  // relative path into the app's own content
struct CustomProtocolAddress { Url url; };    // an absolute URL of any other scheme
using StartAddress = std::variant<ApplicationPath, ExternalAddress, CustomProtocolAddress>;

// The margin alternative of OverflowGuard; both extents are unsigned and start at zero.
struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using OverflowGuard = std::variant<bool, OverflowMargin>;

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

// Each channel is one byte, 0 to 255; a default RgbaColor is all zero, alpha included.
struct RgbaColor {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Only the effect list is required, and it may be empty; state, radius and colour are each
// optional and start unset.
struct VisualEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<RgbaColor> color;
};

enum class WindowTheme { Light, Dark };
enum class TitleBarKind { Visible, Transparent, Overlay };
enum class ScrollbarKind { Default, FluentOverlay };
enum class ThrottleMode { Disabled, Suspend, Throttle };

// By default the window is created, 800 by 600, resizable, decorated, visible and focused, and
// starts at the ApplicationPath index.html. Its only plain strings, label and title, start empty.
struct WindowSettings {
  std::string label;
  bool create = true;
  StartAddress url = ApplicationPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // Each axis is optional on its own, and center is a separate flag, so nothing here stops center
  // and a position from being set together.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // An optional around a variant gives three states: absent, the bool alternative, or a margin.
  // Absent is therefore kept apart from an explicit false.
  std::optional<OverflowGuard> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<WindowTheme> theme;
  TitleBarKind title_bar_style = TitleBarKind::Visible;
  std::optional<LogicalPoint> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<VisualEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // Unlike the plain bool flags around it, absent stays distinct from an explicit false.
  std::optional<bool> devtools;
  std::optional<RgbaColor> background_color;
  std::optional<ThrottleMode> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  // When present it is exactly 16 bytes; std::array fixes that length at compile time.
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollbarKind scroll_bar_style = ScrollbarKind::Default;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

// ---- the rest of the configuration --------------------------------------------------------------

// A content-security policy: one policy text, or directive name -> sources.
using ContentPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// Each header is an optional raw text, so an absent header and one set to an empty text are
// different values.
struct ResponseHeaders {
  std::optional<std::string> access_control_allow_credentials;
  std::optional<std::string> access_control_allow_headers;
  std::optional<std::string> access_control_allow_methods;
  std::optional<std::string> access_control_expose_headers;
  std::optional<std::string> access_control_max_age;
  std::optional<std::string> cross_origin_embedder_policy;
  std::optional<std::string> cross_origin_opener_policy;
  std::optional<std::string> cross_origin_resource_policy;
  std::optional<std::string> permissions_policy;
  std::optional<std::string> service_worker_allowed;
  std::optional<std::string> timing_allow_origin;
  std::optional<std::string> x_content_type_options;
  std::optional<std::string> transom_custom_header;
};

struct CapabilityReference {
  std::string identifier;
};

struct SecuritySettings {
  std::optional<ContentPolicy> content_policy;
  std::optional<ResponseHeaders> response_headers;
  // Capabilities are referred to by identifier only, and the list may be empty.
  std::vector<CapabilityReference> capabilities;
  bool freeze_prototype = false;
};

// The base folder and each of the five specific folders are optional on their own, so any subset
// of them can be given.
struct FolderOverrides {
  std::optional<std::filesystem::path> base;
  std::optional<std::filesystem::path> config, data, local_data, cache, log;
};

// Where the web content of the build came from: a local folder or an address.
using FrontendSource = std::variant<std::filesystem::path, Url>;

struct BuildSettings {
  std::optional<FrontendSource> frontend;
};

struct DebPackaging {
  std::string release = "1";
};
// Defaults: a 660 by 400 window, the app icon at (180, 170) and the folder at (480, 170). Both
// positions are signed, so negative coordinates can be held.
struct DmgPackaging {
  std::string minimum_system_version = "10.13";
  std::uint32_t window_width = 660, window_height = 400;
  std::int32_t app_x = 180, app_y = 170;
  std::int32_t folder_x = 480, folder_y = 170;
};
struct IosPackaging {
  std::string minimum_system_version = "15.0";
};
struct AndroidPackaging {
  std::uint32_t min_sdk_version = 24;
};

struct BundleSettings {
  std::vector<std::filesystem::path> icons;
  DebPackaging deb;
  DmgPackaging dmg;
  IosPackaging ios;
  AndroidPackaging android;
};

// Plug-in name -> its configuration entry.
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

// The identifier is a plain string with no default, so a default-built record has an empty one,
// while product name and version may be absent. The window list starts empty.
struct ApplicationConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::optional<FolderOverrides> folders;
  BuildSettings build;
  BundleSettings bundle;
  // The map uses std::less<>, so a lookup can take a string_view without building a std::string.
  PluginSettings plugins;
};

}  // namespace transom
