#pragma once
// The updater entry of the shell's configuration ("plugins.updater") and its reading when the
// updater plug-in starts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "transom/url.hpp"

namespace brimvale::update {

enum class InstallMode { basicUi, quiet, passive };
std::string_view install_mode_name(InstallMode m);

struct WindowsSettings {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::passive;
  bool operator==(const WindowsSettings&) const = default;
};

// The entry as read. Kept by the updater plug-in for the rest of the process.
struct UpdaterSettings {
  std::vector<transom::Url> endpoints;  // parsed and normalised, in the configured order
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;

  InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::passive; }
  bool operator==(const UpdaterSettings&) const = default;
};

// Why the entry was refused. `reason` is the reader's own sentence (or the InsecureEndpoint text);
// `message()` names the entry:
//   "Error reading plugins.updater of the transom configuration: missing field `pubkey`"
struct UpdaterEntryError {
  std::string reason;
  bool insecure_endpoint = false;
  std::string message() const;
};

// Reads the "updater" entry (JSON null when the configuration has none, which is refused).
// Keys are camel-case; each key of several words also has a kebab-case alias. Unknown keys are
// ignored. Refused: not an object, a value of the wrong type, a key given in both forms, an
// endpoint that is no absolute URL, no "pubkey", an unknown "installMode", and - unless
// "dangerousInsecureTransportProtocol" is true - an endpoint whose scheme is not "https".
std::expected<UpdaterSettings, UpdaterEntryError> read_updater_entry(const nlohmann::json& entry);

}  // namespace brimvale::update
