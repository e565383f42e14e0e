/*
 * Turns the updater settings and the running program's facts into an UpdateClient, and derives the
 * settings of one feed request from a client. updater_for copies the settings first, then fails if
 * no endpoint is set, if the executable path could not be read, or if that path has no folder.
 * request_settings adds a JSON Accept header unless the client's headers already carry one.
 */
#include "brimvale/update/client.hpp"

#include "brimvale/update/release.hpp"
#include "transom/packaging_marker.hpp"

namespace brimvale::update {

std::optional<std::filesystem::path> extract_folder_of(const std::filesystem::path& executable) {
  std::string s = executable.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::filesystem::path p(s);
  // A bare name such as "app" has no parent, and "/" has no file name; both give no extract
  // folder.
  if (!p.has_filename() || !p.has_parent_path()) return std::nullopt;
  return p.parent_path();
}

InstallSettings UpdateClient::install_settings() const {
  return InstallSettings{config, app_name, installer_args, current_args, client_hook, before_exit, relaunch};
}

std::expected<UpdateClient, UpdateError> updater_for(const UpdaterSettings& settings, const RunningProgram& program) {
  UpdateClient c;
  c.config = settings;
  c.pubkey = settings.pubkey;
  c.app_name = program.name;
  c.current_version = program.version;
  c.insecure_transport = settings.dangerous_insecure_transport_protocol;
  c.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  c.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  c.require_signed_version = settings.require_signed_version;
  c.allow_downgrades = settings.allow_downgrades;
  c.install_mode = settings.install_mode();
  if (settings.windows) c.installer_args = settings.windows->installer_args;
  c.relaunch = true;
  c.no_proxy = false;
  c.current_args = program.args;
  // With downgrades allowed, any release whose version differs from the current one is accepted,
  // older ones included.
  if (settings.allow_downgrades)
    c.version_rule = [](const transom::SemanticVersion& current, const ReleaseManifest& release) {
      return transom::versions_differ(current, release.version);
    };
  if (program.exit_cleanup) c.before_exit = std::make_shared<const std::function<void()>>(program.exit_cleanup);

  // The checks come after the fields are filled; on failure the partly filled client is dropped
  // and only the error is returned.
  if (settings.endpoints.empty()) return std::unexpected(UpdateError::no_endpoints());
  c.endpoints = settings.endpoints;
  c.arch = std::string(architecture);
  // The executable path is itself an expected value; its error becomes an I/O update error.
  if (!program.executable_path) return std::unexpected(UpdateError::io(program.executable_path.error()));
  auto folder = extract_folder_of(*program.executable_path);
  if (!folder) return std::unexpected(UpdateError::no_extract_path());
  c.extract_folder = std::move(*folder);
  return c;
}

RequestSettings request_settings(const UpdateClient& client, std::string_view bundle_type) {
  RequestSettings r;
  r.headers = client.headers;
  if (!r.headers.contains("Accept")) r.headers.append({"Accept", "application/json"});
  r.target = std::string(target_name);
  r.arch = client.arch;
  r.version_text = client.current_version.to_string();
  r.bundle_type = std::string(bundle_type);
  return r;
}

// When no bundle type is given, the one the running package reports is used.
RequestSettings request_settings(const UpdateClient& client) { return request_settings(client, transom::current_bundle_type()); }

}  // namespace brimvale::update
