#pragma once
// UpdateClient: the settings of one update check, built afresh by updater_for at the start of
// every check, and the request settings derived from it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/http.hpp"
#include "transom/semver.hpp"
#include "brimvale/update/settings.hpp"
#include "transom/url.hpp"

namespace brimvale::update {

struct ReleaseManifest;

// Runs the shell's clean-up before exit on the handle clone it holds. Shared with every offer
// made from the client; the clone goes with the last holder.
using BeforeExitHook = std::shared_ptr<const std::function<void()>>;

// Replaces the newer-version test of select_release: (current version, release) -> is an update.
using VersionRule = std::function<bool(const transom::SemanticVersion& current, const ReleaseManifest& release)>;

// What the running program gives updater_for. The shell keeps these; tests pass any.
struct RunningProgram {
  std::string name;              // ProductInfo name
  transom::SemanticVersion version;       // ProductInfo version
  std::vector<std::string> args; // the recorded command line, the program's own path first
  // The recorded path of the running program's file, or the error met when it was asked for.
  std::expected<std::filesystem::path, IoError> executable_path;
  // exit_cleanup on a clone of the handle; may be empty in tests.
  std::function<void()> exit_cleanup;
};

// What an install started from a check takes over from its client.
struct InstallSettings {
  UpdaterSettings config;  // the entry as read
  std::string app_name;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  ClientHook client_hook;
  BeforeExitHook before_exit;
  bool relaunch = true;
};

struct UpdateClient {
  std::vector<transom::Url> endpoints;  // never empty
  HeaderList headers;          // the configured fields only (none in this program)
  std::string pubkey;
  transom::SemanticVersion current_version;
  std::string app_name;
  std::string arch;            // "x86_64"
  std::filesystem::path extract_folder;
  bool insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  bool relaunch = true;
  BeforeExitHook before_exit;
  std::optional<VersionRule> version_rule;
  std::optional<Timeout> timeout;
  std::optional<transom::Url> proxy;
  bool no_proxy = false;
  ClientHook client_hook;
  UpdaterSettings config;  // the entry as read, for the install settings

  InstallSettings install_settings() const;
};

inline constexpr std::string_view target_name = "windows";
inline constexpr std::string_view architecture = "x86_64";

// Builds the client of one check. Fails with NoEndpoints, Io or NoExtractPath, tested in that
// order. The client holds copies only.
std::expected<UpdateClient, UpdateError> updater_for(const UpdaterSettings& settings, const RunningProgram& program);

// The folder that holds the program's file: the path without its last component (trailing
// separators ignored). None for a path without a parent ("/", "", a bare file name).
std::optional<std::filesystem::path> extract_folder_of(const std::filesystem::path& executable);

// ---- request settings -----------------------------------------------------------------------

struct RequestSettings {
  HeaderList headers;        // the client's, plus Accept: application/json when none is there
  std::string target;        // "windows"
  std::string arch;          // the client's
  std::string version_text;  // the current version as text (not yet percent-encoded)
  std::string bundle_type;   // from the packaging marker
};

RequestSettings request_settings(const UpdateClient& client);
// The same with a given bundle type, for tests of other package kinds.
RequestSettings request_settings(const UpdateClient& client, std::string_view bundle_type);

}  // namespace brimvale::update
