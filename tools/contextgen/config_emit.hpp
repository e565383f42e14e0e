#pragma once
// The generator's part for the application configuration: reads the configuration text in the
// shell's format, checks the build settings, and emits straight-line C++ that builds the record.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimvale::contextgen {

struct BuildSettings {
  std::string service_origin;     // e.g. "https://brimvale.example"
  std::string update_public_key;  // 152 characters of base64
};

// "https" origin with a host, optionally a port; no path, query, fragment, user info or trailing "/".
std::expected<void, std::string> check_service_origin(std::string_view origin);
// 152 characters of base64 that decode to an untrusted-comment line and a key line whose base64
// decodes to 42 bytes beginning with "Ed".
std::expected<void, std::string> check_update_public_key(std::string_view key);

// The configuration with the build settings written in (every "${BRIMVALE_SERVICE_ORIGIN}" and
// "${BRIMVALE_UPDATE_PUBLIC_KEY}" in its texts replaced).
nlohmann::json substitute_build_settings(const nlohmann::json& config, const BuildSettings& settings);

// C++ statements (inside a function body returning std::expected<..., std::string>, with the
// build's `operations` in scope) that build `transom::ApplicationConfig config`; addresses are
// parsed at run time by `operations.parse_url`. Refuses what the shell's reader refuses, naming
// the key.
std::expected<std::string, std::string> emit_config_statements(const nlohmann::json& config);

// The capability identifiers that app.security.capabilities names, in order (none when absent);
// call it on a configuration that emit_config_statements accepted.
std::vector<std::string> capability_names(const nlohmann::json& config);

// The identity values the rest of the generator needs.
struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};
std::expected<Identity, std::string> read_identity(const nlohmann::json& config);

}  // namespace brimvale::contextgen
