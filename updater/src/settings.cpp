/*
 * Reads the updater's entry of the configuration, a JSON object, into UpdaterSettings, or refuses
 * it with an UpdaterEntryError whose reason names the offending field or value. Each key is looked
 * up under its camel-case name and, for most keys, a kebab-case alias, and a key given under both
 * is refused. Keys left out keep the defaults of UpdaterSettings and WindowsSettings. Fields are
 * read in a fixed order and the first refusal is returned, so a type error in an earlier field is
 * reported before a missing pubkey, and the https check of the endpoints comes last, once every
 * flag is known.
 */
#include "brimvale/update/settings.hpp"

#include "brimvale/update/errors.hpp"
#include "json_describe.hpp"

namespace brimvale::update {
namespace {

using Fail = std::unexpected<UpdaterEntryError>;

// Every refusal in this file is built here with false as the second member; only the
// insecure-endpoint refusal at the end of read_updater_entry is built with true.
Fail refuse(std::string reason) { return Fail(UpdaterEntryError{std::move(reason), false}); }

std::string describe(const nlohmann::json& v) { return detail::describe_json(v); }

std::string type_error(const nlohmann::json& v, std::string_view expected, std::string_view key) {
  return detail::json_type_error(v, expected, key);
}

// Looks a key up under its camel-case name and its kebab-case alias; both given refuses.
std::expected<const nlohmann::json*, UpdaterEntryError> lookup(const nlohmann::json& obj, std::string_view camel,
                                                               std::string_view kebab) {
  // An empty kebab name means the key has no alias, so only the camel-case name is looked up, as
  // for "endpoints", "pubkey" and "windows".
  auto a = obj.find(std::string(camel));
  auto b = kebab.empty() ? obj.end() : obj.find(std::string(kebab));
  // The duplicate is reported under its camel-case name, whichever spelling appears first in the
  // object.
  if (a != obj.end() && b != obj.end()) return refuse("duplicate field `" + std::string(camel) + "`");
  if (a != obj.end()) return &*a;
  if (b != obj.end()) return &*b;
  // A null pointer means the key is absent, which is distinct from the error: callers test the
  // expected first, then the pointer.
  return nullptr;
}

// An absent key leaves `out` untouched, so the field keeps the default it already holds; only a
// JSON boolean is accepted, not 0, 1 or "true".
std::expected<void, UpdaterEntryError> read_flag(const nlohmann::json& obj, std::string_view camel,
                                                 std::string_view kebab, bool& out) {
  auto v = lookup(obj, camel, kebab);
  if (!v) return Fail(v.error());
  if (!*v) return {};
  if (!(*v)->is_boolean()) return refuse(type_error(**v, "a boolean", camel));
  out = (*v)->get<bool>();
  return {};
}

// An empty array gives an empty vector; the first element that is not a string refuses the whole
// list, and the message names the list's key rather than the element's index.
std::expected<std::vector<std::string>, UpdaterEntryError> read_strings(const nlohmann::json& v, std::string_view key) {
  if (!v.is_array()) return refuse(type_error(v, "a sequence of strings", key));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return refuse(type_error(item, "a string", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Keys of the Windows map other than installMode and installerArgs are ignored. A mode name must
// match exactly, case included: "Quiet" is refused as an unknown variant.
std::expected<WindowsSettings, UpdaterEntryError> read_windows(const nlohmann::json& obj) {
  WindowsSettings w;
  auto mode = lookup(obj, "installMode", "install-mode");
  if (!mode) return Fail(mode.error());
  if (*mode) {
    const nlohmann::json& m = **mode;
    if (!m.is_string()) return refuse(type_error(m, "a string naming an install mode", "installMode"));
    const std::string& name = m.get_ref<const std::string&>();
    if (name == "basicUi") w.install_mode = InstallMode::basicUi;
    else if (name == "quiet") w.install_mode = InstallMode::quiet;
    else if (name == "passive") w.install_mode = InstallMode::passive;
    else return refuse("unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`");
  }
  auto args = lookup(obj, "installerArgs", "installer-args");
  if (!args) return Fail(args.error());
  if (*args) {
    auto list = read_strings(**args, "installerArgs");
    if (!list) return Fail(list.error());
    w.installer_args = std::move(*list);
  }
  return w;
}

}  // namespace

// The return after the switch covers a value outside the three enumerators, which none of the
// cases matches.
std::string_view install_mode_name(InstallMode m) {
  switch (m) {
    case InstallMode::basicUi: return "basicUi";
    case InstallMode::quiet: return "quiet";
    case InstallMode::passive: return "passive";
  }
  return "passive";
}

std::string UpdaterEntryError::message() const {
  return "Error reading plugins.updater of the transom configuration: " + reason;
}

// Keys of the entry other than those read below are not examined and do not cause a refusal.
std::expected<UpdaterSettings, UpdaterEntryError> read_updater_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return refuse("invalid type: " + describe(entry) + ", expected the updater settings (a map)");
  UpdaterSettings s;

  auto endpoints = lookup(entry, "endpoints", "");
  if (!endpoints) return Fail(endpoints.error());
  if (*endpoints) {
    auto list = read_strings(**endpoints, "endpoints");
    if (!list) return Fail(list.error());
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto url = transom::parse_url((*list)[i]);
      // The index is zero-based: if the third string fails to parse, it is reported at index 2.
      if (!url) return refuse("invalid URL in `endpoints` at index " + std::to_string(i) + ": " + url.error());
      s.endpoints.push_back(std::move(*url));
    }
  }

  auto pubkey = lookup(entry, "pubkey", "");
  if (!pubkey) return Fail(pubkey.error());
  // This is tracked apart from s.pubkey because an empty string still counts as a given pubkey;
  // the missing-field refusal waits until every other field has been read.
  bool have_pubkey = false;
  if (*pubkey) {
    if (!(*pubkey)->is_string()) return refuse(type_error(**pubkey, "a string", "pubkey"));
    s.pubkey = (*pubkey)->get<std::string>();
    have_pubkey = true;
  }

  // A member pointer for each flag lets one loop read all five booleans into their fields.
  struct FlagKey {
    std::string_view camel, kebab;
    bool UpdaterSettings::*field;
  };
  static constexpr FlagKey flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterSettings::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
  };
  for (const auto& f : flags) {
    auto r = read_flag(entry, f.camel, f.kebab, s.*(f.field));
    if (!r) return Fail(r.error());
  }

  auto windows = lookup(entry, "windows", "");
  if (!windows) return Fail(windows.error());
  // A null windows value is treated like an absent one and keeps the default Windows settings.
  if (*windows && !(*windows)->is_null()) {
    if (!(*windows)->is_object()) return refuse(type_error(**windows, "the Windows settings (a map) or null", "windows"));
    auto w = read_windows(**windows);
    if (!w) return Fail(w.error());
    s.windows = std::move(*w);
  }

  if (!have_pubkey) return refuse("missing field `pubkey`");

  // Without the insecure-transport flag, every endpoint must use https: an http endpoint is
  // refused here even though its URL parsed, while an empty endpoint list passes.
  if (!s.dangerous_insecure_transport_protocol) {
    for (const auto& e : s.endpoints)
      if (e.scheme() != "https")
        return Fail(UpdaterEntryError{update_error_message(UpdateError::insecure_endpoint()), true});
  }
  return s;
}

}  // namespace brimvale::update
