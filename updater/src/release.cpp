/*
 * Reads a release description from JSON into a ReleaseManifest and then picks this client's
 * download from it. The description is either a map or a sequence of six values. read() sends
 * every member through one lambda that refuses repeats, checks types and bounds the version; it
 * then requires either a platforms map or both a top-level url and signature. read_entry does the
 * same for each platform entry. read_release_body parses text with repeated names kept so read()
 * can refuse them, and select_release decides on the version and then tries candidate_keys in
 * order.
 */
#include "brimvale/update/release.hpp"

#include <algorithm>
#include <vector>

#include "brimvale/update/update_names.hpp"
#include "json_describe.hpp"
#include "transom/strict_json.hpp"

namespace brimvale::update {
namespace {

using Fail = std::unexpected<std::string>;
using detail::describe_json;

template <class Json>
std::string type_error(const Json& v, std::string_view expected, std::string_view member) {
  return detail::json_type_error(v, expected, member);
}

// An entry is a map or a two-value sequence taken as url, then signature. Map members other than
// those two are ignored, both are required, and every error names the platform key.
template <class Json>
std::expected<PlatformEntry, std::string> read_entry(const Json& v, const std::string& key) {
  std::optional<transom::Url> url;
  std::optional<std::string> signature;
  auto member = [&](std::string_view name, const Json& m) -> std::expected<void, std::string> {
    // A repeat is caught by the member's optional already being set; only the map form can repeat
    // a name.
    if ((name == "url" && url) || (name == "signature" && signature))
      return Fail("duplicate field `" + std::string(name) + "` of platform `" + key + "`");
    if (name == "url") {
      if (!m.is_string()) return Fail(type_error(m, "a string", "url") + " of platform `" + key + "`");
      auto u = transom::parse_url(m.template get_ref<const std::string&>());
      if (!u) return Fail("invalid `url` of platform `" + key + "`: " + u.error());
      url = std::move(*u);
    } else if (name == "signature") {
      if (!m.is_string()) return Fail(type_error(m, "a string", "signature") + " of platform `" + key + "`");
      signature = m.template get<std::string>();
    }
    return {};
  };
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = member(it.key(), it.value());
      if (!r) return Fail(r.error());
    }
  } else if (v.is_array()) {
    if (v.size() != 2)
      return Fail("invalid length " + std::to_string(v.size()) + ", expected a platform entry of 2 values for `" +
                  key + "`");
    for (std::size_t i = 0; i < 2; ++i) {
      auto r = member(i == 0 ? "url" : "signature", v[i]);
      if (!r) return Fail(r.error());
    }
  } else {
    return Fail("invalid type: " + describe_json(v) + ", expected a platform entry (a map) for `" + key + "`");
  }
  if (!url) return Fail("missing field `url` of platform `" + key + "`");
  if (!signature) return Fail("missing field `signature` of platform `" + key + "`");
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

template <class Json>
std::expected<ReleaseManifest, std::string> read(const Json& value, std::string_view app_name) {
  std::optional<transom::SemanticVersion> version;
  // Kept apart from `version`, which stays empty until parsing succeeds. Since "version" and
  // "name" both fill it, a map holding both is refused as a duplicate `version`.
  bool version_seen = false;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<transom::Url> url;
  std::optional<std::string> signature;
  // Views into the JSON's own keys, valid while `value` lives.
  std::vector<std::string_view> seen;  // the other members read so far

  auto member = [&](std::string_view name, const Json& m) -> std::expected<void, std::string> {
    // "version" and "name" are tracked by version_seen instead; names in neither list pass through
    // the chain below untouched.
    static constexpr std::string_view read_members[] = {"notes", "pub_date", "platforms", "url", "signature"};
    if (std::ranges::find(read_members, name) != std::end(read_members)) {
      if (std::ranges::find(seen, name) != seen.end()) return Fail("duplicate field `" + std::string(name) + "`");
      seen.push_back(name);
    }
    if (name == "version" || name == "name") {
      if (version_seen) return Fail("duplicate field `version`");
      version_seen = true;
      if (!m.is_string()) return Fail(type_error(m, "a string", name));
      // The text left after strip_leading_v is what the length bound and the parser see.
      const std::string_view text = transom::strip_leading_v(m.template get_ref<const std::string&>());
      if (text.size() > max_version_length)
        return Fail("invalid `" + std::string(name) + "`: longer than " + std::to_string(max_version_length) +
                    " bytes");
      auto v = transom::parse_version(text);
      if (!v) return Fail(v.error());
      // The offer's version text names the update folder and the installer file: a name past
      // the file system's bound would fail only once the whole installer is downloaded.
      if (longest_update_name(app_name, v->to_string()) > max_file_name_length)
        return Fail("invalid `" + std::string(name) + "`: makes a file name of the update longer than " +
                    std::to_string(max_file_name_length) + " bytes");
      version = std::move(*v);
    } else if (name == "notes" || name == "pub_date" || name == "signature") {
      // Null counts as absent, but the name is already in `seen`, so a later string under that
      // name is still refused as a duplicate.
      if (m.is_null()) return {};
      if (!m.is_string()) return Fail(type_error(m, "a string or null", name));
      std::string s = m.template get<std::string>();
      if (name == "notes") notes = std::move(s);
      else if (name == "pub_date") pub_date = std::move(s);
      else signature = std::move(s);
    } else if (name == "url") {
      if (m.is_null()) return {};
      if (!m.is_string()) return Fail(type_error(m, "a string or null", name));
      auto u = transom::parse_url(m.template get_ref<const std::string&>());
      if (!u) return Fail("invalid `url`: " + u.error());
      url = std::move(*u);
    } else if (name == "platforms") {
      if (m.is_null()) return {};
      if (!m.is_object()) return Fail(type_error(m, "a map of platform entries or null", name));
      std::map<std::string, PlatformEntry> map;
      for (auto it = m.begin(); it != m.end(); ++it) {
        // Which of two entries under one key would win is undefined, and the download hangs on it.
        if (map.contains(it.key())) return Fail("duplicate platform `" + it.key() + "` in `platforms`");
        auto e = read_entry(it.value(), it.key());
        if (!e) return Fail(e.error());
        map.emplace(it.key(), std::move(*e));
      }
      platforms = std::move(map);
    }
    return {};
  };

  // Positions for the sequence form; read_members and the chain below give each of these names its
  // meaning.
  static constexpr std::string_view order[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto r = member(it.key(), it.value());
      if (!r) return Fail(r.error());
    }
  } else if (value.is_array()) {
    // Exactly six values, in `order`; null stands in for an absent optional member.
    if (value.size() != 6)
      return Fail("invalid length " + std::to_string(value.size()) + ", expected a release description of 6 values");
    for (std::size_t i = 0; i < 6; ++i) {
      auto r = member(order[i], value[i]);
      if (!r) return Fail(r.error());
    }
  } else {
    return Fail("invalid type: " + describe_json(value) + ", expected a release description (a map)");
  }

  if (!version) return Fail("missing field `version`");
  ReleaseManifest release;
  release.version = std::move(*version);
  release.notes = std::move(notes);
  // The date is parsed only after every member is read, so a bad pub_date fails even when
  // everything else is valid.
  if (pub_date) {
    auto d = parse_rfc3339(*pub_date);
    if (!d) return Fail("invalid value for `pub_date`: " + d.error());
    release.pub_date = *d;
  }
  // With platforms present, a top-level url and signature are still type-checked but not used;
  // without it, both are required.
  if (platforms) {
    release.downloads = std::move(*platforms);
  } else {
    if (!url) return Fail("the `url` field was not set on the updater response");
    if (!signature) return Fail("the `signature` field was not set on the updater response");
    release.downloads = PlatformEntry{std::move(*url), std::move(*signature)};
  }
  return release;
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release(const nlohmann::json& value, std::string_view app_name) {
  return read(value, app_name);
}
std::expected<ReleaseManifest, std::string> read_release(const nlohmann::ordered_json& value, std::string_view app_name) {
  return read(value, app_name);
}

// A failure to parse gives NotJson, and a parsed value that read() refuses gives Refused.
std::expected<ReleaseManifest, FeedBodyError> read_release_body(std::string_view body, std::string_view app_name) {
  transom::JsonReadOptions options;
  // Bounds nesting depth for the whole body, including members read() ignores.
  options.max_depth = feed_max_depth;
  // Every repeated name is kept, so that read() refuses the repeats among the members it reads
  // and ignores those inside members it does not read, whatever their values.
  options.refuse_duplicate_keys = false;
  options.keep_duplicate_keys = true;
  // A byte order mark before the JSON fails the parse.
  options.allow_bom = false;
  auto value = transom::parse_strict_ordered_json(body, options);
  if (!value) return std::unexpected(FeedBodyError{FeedBodyError::Kind::NotJson, value.error().message()});
  auto release = read(*value, app_name);
  if (!release) return std::unexpected(FeedBodyError{FeedBodyError::Kind::Refused, std::move(release.error())});
  return std::move(*release);
}

// Example: target "windows", arch "x86_64", bundle "msi" gives "windows-x86_64-msi", then
// "windows-x86_64". A bundle type outside the five listed gives only the base key.
std::vector<std::string> candidate_keys(std::string_view target, std::string_view arch, std::string_view bundle_type) {
  std::vector<std::string> keys;
  const std::string base = std::string(target) + "-" + std::string(arch);
  if (bundle_type == "deb" || bundle_type == "rpm" || bundle_type == "appimage" || bundle_type == "msi" ||
      bundle_type == "nsis")
    keys.push_back(base + "-" + std::string(bundle_type));
  keys.push_back(base);
  return keys;
}

std::expected<std::optional<UpdateOffer>, UpdateError> select_release(const UpdateClient& client,
                                                                     ReleaseManifest release,
                                                                     const RequestSettings& request) {
  // A client's version_rule, when set, replaces the default test that the release is strictly
  // newer.
  bool update = client.version_rule ? (*client.version_rule)(client.current_version, release)
                                    : release.version > client.current_version;
  // No update is a success holding an empty optional, not an error.
  if (!update) return std::optional<UpdateOffer>();

  std::vector<std::string> keys = candidate_keys(request.target, client.arch, request.bundle_type);
  const PlatformEntry* chosen = nullptr;
  // A single download is taken whatever the keys are.
  if (const auto* single = std::get_if<PlatformEntry>(&release.downloads)) {
    chosen = single;
  } else {
    const auto& map = std::get<std::map<std::string, PlatformEntry>>(release.downloads);
    // The first key found wins, so a bundle-specific entry beats the plain target-arch one.
    for (const auto& key : keys) {
      auto it = map.find(key);
      if (it != map.end()) {
        chosen = &it->second;
        break;
      }
    }
  }
  // The error carries every key tried, in order.
  if (!chosen) return std::unexpected(UpdateError::no_fallback_platform(std::move(keys)));

  UpdateOffer offer;
  offer.current_version = client.current_version.to_string();
  offer.version = release.version.to_string();
  offer.download_url = chosen->url;
  offer.signature = chosen->signature;
  offer.headers = client.headers;
  // No timeout is set here.
  offer.timeout = std::nullopt;
  offer.proxy = client.proxy;
  offer.no_proxy = client.no_proxy;
  offer.install = client.install_settings();
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace brimvale::update
