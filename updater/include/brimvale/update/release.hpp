#pragma once
// The feed's release description, its reading, and the choice of an update for this platform.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "brimvale/update/client.hpp"
#include "brimvale/update/datetime.hpp"
#include "brimvale/update/errors.hpp"
#include "transom/semver.hpp"
#include "transom/url.hpp"

namespace brimvale::update {

struct PlatformEntry {
  transom::Url url;
  std::string signature;
};

struct ReleaseManifest {
  transom::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // The map form (platform key -> entry) or the single form (one entry for every key).
  std::variant<std::map<std::string, PlatformEntry>, PlatformEntry> downloads;
};

// Reads one JSON value as a release description. The error is the refusal's message.
// Members are met in the value's own order (document order for ordered_json). `app_name` is the
// application name of the client that reads it, which the update folder's and the installer's
// names begin with: a version that makes either longer than max_file_name_length
// (update_names.hpp) cannot be installed, and refuses the description.
std::expected<ReleaseManifest, std::string> read_release(const nlohmann::json& value, std::string_view app_name);
std::expected<ReleaseManifest, std::string> read_release(const nlohmann::ordered_json& value, std::string_view app_name);

// A feed body: either not JSON at all (the caller reports the HTTP client's decode error) or a
// JSON value that read_release accepts or refuses. The body must be one JSON value followed by
// nothing but blanks, tabs and line breaks, nesting at most 127 levels. A member that the reader
// reads given twice (in the description or in an entry), and a platform key given twice, refuse
// the description; a name repeated where the reader does not read is ignored with its member.
struct FeedBodyError {
  enum class Kind { NotJson, Refused };
  Kind kind = Kind::Refused;
  std::string message;
};
std::expected<ReleaseManifest, FeedBodyError> read_release_body(std::string_view body, std::string_view app_name);

inline constexpr std::size_t feed_max_depth = 127;

// The longest version text read, once its leading "v"s are gone. Real versions are a few dozen
// characters, and even a long pre-release and build part stays under 100; the text goes into the
// offer dialog and the signature check, and one of megabytes (a valid version all the same) made
// the dialog take half a minute and half a gigabyte. Longer refuses the description, before it is
// parsed; the update's file names, made of it and the application name, bound it further.
inline constexpr std::size_t max_version_length = 256;

// The update one check found. Moved, never copied: from the check to the offer dialog and on
// to the install task.
struct UpdateOffer {
  std::string current_version;  // version text, not percent-encoded
  std::string version;          // the release's version text, without a leading "v"
  transom::Url download_url;
  std::string signature;
  HeaderList headers;           // the client's configured fields, without the feed's Accept
  std::optional<Timeout> timeout;  // always none
  std::optional<transom::Url> proxy;
  bool no_proxy = false;
  InstallSettings install;

  UpdateOffer() = default;
  UpdateOffer(UpdateOffer&&) = default;
  UpdateOffer& operator=(UpdateOffer&&) = default;
  UpdateOffer(const UpdateOffer&) = delete;
  UpdateOffer& operator=(const UpdateOffer&) = delete;
};

// The platform keys tried, in order: "<target>-<arch>-<bundle type>" (left out for an unknown
// bundle type), then "<target>-<arch>".
std::vector<std::string> candidate_keys(std::string_view target, std::string_view arch, std::string_view bundle_type);

// No offer (nullopt) when the release is not an update; NoFallbackPlatform when no key matches.
std::expected<std::optional<UpdateOffer>, UpdateError> select_release(const UpdateClient& client,
                                                                     ReleaseManifest release,
                                                                     const RequestSettings& request);

}  // namespace brimvale::update
