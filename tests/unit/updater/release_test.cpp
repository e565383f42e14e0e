/*
 * Checks how an update feed's release description is read and how an offer is chosen from it.
 * read_release_body parses a JSON body into a ReleaseManifest. It refuses a wrong shape with a
 * Refused error and unreadable text with a NotJson error, and parse_rfc3339 reads the pub_date
 * text. select_release then compares the manifest's version with the client's and picks a platform
 * entry by key. It also copies the client's settings into an UpdateOffer. The client, request and
 * map_body helpers build a fixed client, feed request and map-form body, and the selection tests
 * change one of these at a time.
 */
#include <gtest/gtest.h>

#include "brimvale/update/datetime.hpp"
#include "brimvale/update/release.hpp"

namespace bu = brimvale::update;

namespace {

// A platform entry in object form shared by several bodies; its signature "S" is what the checks
// on the chosen entry compare.
const std::string kEntry = R"({"url": "https://h/Brimvale_1.0.3_x64-setup.exe", "signature": "S"})";

// The client's application name, which the update's file names begin with.
constexpr std::string_view kApp = "Brimvale";
// What the longest of those names, the update folder's, adds to the version:
// "Brimvale-" <version> "-updater-" and six random characters.
constexpr std::size_t kFolderNameBesidesVersion = 8 + 1 + 9 + 6;
// A pre-release version whose update folder name is `length` bytes long.
std::string version_for_name_of(std::size_t length) {
  // The padding is the length minus the 24 fixed bytes of the folder name and the 6 of "1.0.3-":
  // for 255 that is 225 x's, a version of 231 bytes. The subtraction is unsigned, so length must
  // be at least 30.
  return "1.0.3-" + std::string(length - kFolderNameBesidesVersion - 6, 'x');
}

// A refusal is recorded as a failure with its message, but a default manifest is still returned,
// so the calling test keeps running and its field checks also fail.
bu::ReleaseManifest read_ok(const std::string& body) {
  auto r = bu::read_release_body(body, kApp);
  EXPECT_TRUE(r.has_value()) << body << "\n-> " << (r ? "" : r.error().message);
  return r ? std::move(*r) : bu::ReleaseManifest{};
}

// The leading "v" is dropped from the version, pub_date is compared field by field, and the
// platforms object becomes a map keyed by platform name.
TEST(ReleaseDescription, TheExample) {
  auto r = read_ok(R"({"version": "v1.0.3", "notes": "Fixes.", "pub_date": "2025-03-01T10:00:00Z",
                       "platforms": {"windows-x86_64": )" + kEntry + R"(}, "channel": "stable"})");
  EXPECT_EQ(r.version.to_string(), "1.0.3");
  EXPECT_EQ(r.notes, "Fixes.");
  ASSERT_TRUE(r.pub_date);
  EXPECT_EQ(*r.pub_date, (bu::DateTime{2025, 3, 1, 10, 0, 0, 0, 0}));
  const auto* map = std::get_if<std::map<std::string, bu::PlatformEntry>>(&r.downloads);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("windows-x86_64").url.str(), "https://h/Brimvale_1.0.3_x64-setup.exe");
  EXPECT_EQ(map->at("windows-x86_64").signature, "S");
}

// The single form has url and signature at the top level, and the map form has platforms. "name"
// stands in for "version", and a doubled "v" prefix is stripped too. A null member counts as
// absent, so a null platforms means the single form. The map form ignores the top-level url and
// signature, and unknown members are skipped at any depth. The array form is positional: version,
// notes, pub_date, platforms, url, signature. In it a platform entry is [url, signature].
TEST(ReleaseDescription, AcceptedForms) {
  struct Case {
    const char* name;
    std::string body;
    bool map_form;
    std::string version;
  } cases[] = {
      {"single form", R"({"version": "1.2.3", "url": "https://h/i.exe", "signature": "S"})", false, "1.2.3"},
      {"name for version", R"({"name": "1.2.3", "url": "https://h/i.exe", "signature": "S"})", false, "1.2.3"},
      {"vv prefix", R"({"version": "vv1.2.3", "url": "https://h/i.exe", "signature": "S"})", false, "1.2.3"},
      {"platforms null is single", R"({"version": "1.2.3", "platforms": null, "url": "https://h/i.exe", "signature": "S"})",
       false, "1.2.3"},
      {"platforms empty", R"({"version": "1.2.3", "platforms": {}})", true, "1.2.3"},
      {"nulls as absent",
       R"({"version": "1.2.3", "notes": null, "pub_date": null, "platforms": {"k": )" + kEntry +
           R"(}, "url": null, "signature": null})",
       true, "1.2.3"},
      {"map form ignores top-level url and signature",
       R"({"version": "1.2.3", "url": "https://h/other", "signature": "T", "platforms": {"k": )" + kEntry + "}}", true,
       "1.2.3"},
      {"unknown members anywhere",
       R"({"version": "1.2.3", "x": {"y": [1, null]}, "platforms": {"k": {"url": "https://h/i", "signature": "S", "size": 5}}})",
       true, "1.2.3"},
      // A name repeated inside a member the reader does not read is ignored with it.
      {"repeats in ignored members",
       R"({"version": "1.2.3", "x": {"y": 1, "y": [{"z": 1, "z": 2}]}, "x": 5,
           "platforms": {"k": {"url": "https://h/i", "signature": "S", "size": 5, "size": {"a": 1, "a": 1}}}})",
       true, "1.2.3"},
      {"array form", R"(["1.2.3", "notes", "2025-01-01T00:00:00Z", null, "https://h/i.exe", "S"])", false, "1.2.3"},
      {"array entry", R"(["1.2.3", null, null, {"k": ["https://h/i.exe", "S"]}, null, null])", true, "1.2.3"},
      {"trailing whitespace", "{\"version\": \"1.2.3\", \"platforms\": {}} \t\r\n", true, "1.2.3"},
      {"pre-release and build", R"({"version": "1.2.3-rc.1+b.7", "platforms": {}})", true, "1.2.3-rc.1+b.7"},
      // The longest version read, whose update folder's name is as long as a file name can be;
      // the leading "v" does not count.
      {"version whose names reach the bound", R"({"version": "v)" + version_for_name_of(255) + R"(", "platforms": {}})",
       true, version_for_name_of(255)},
  };
  // The form is judged by which alternative downloads holds, not by the map's size, so an empty
  // platforms object still gives the map form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_ok(c.body);
    EXPECT_EQ(r.version.to_string(), c.version);
    const bool map_form = std::holds_alternative<std::map<std::string, bu::PlatformEntry>>(r.downloads);
    EXPECT_EQ(map_form, c.map_form);
  }
}

TEST(ReleaseDescription, Refusals) {
  // The cause is appended after "invalid `version`: " or "invalid `name`: ", so each message names
  // the member that held the version.
  const std::string names_too_long = "makes a file name of the update longer than 255 bytes";
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // exact when `exact`, else a part
    bool exact = false;
    // The application name starts the update folder's name, so one more byte here lowers the
    // longest allowed version by one, as the Brimvale2 row shows.
    std::string_view app = kApp;
  } cases[] = {
      {"string", R"("1.2.3")", "invalid type: string"},
      {"number", "5", "invalid type: integer `5`"},
      {"null", "null", "invalid type: null"},
      {"short array", R"(["1.2.3", null, null, null, "https://h/i"])", "invalid length 5"},
      {"short entry array", R"({"version": "1.2.3", "platforms": {"k": ["https://h/i"]}})", "invalid length 1"},
      {"no version", R"({"url": "https://h/i", "signature": "S"})", "missing field `version`", true},
      {"version and name", R"({"version": "1.2.3", "name": "1.2.3", "url": "https://h/i", "signature": "S"})",
       "duplicate field `version`", true},
      {"version a number", R"({"version": 1, "url": "https://h/i", "signature": "S"})", "invalid type: integer `1`"},
      {"version null", R"({"version": null, "url": "https://h/i", "signature": "S"})", "invalid type: null"},
      {"capital V", R"({"version": "V1.2.3", "platforms": {}})", "V1.2.3"},
      {"leading blank", R"({"version": " 1.2.3", "platforms": {}})", "1.2.3"},
      {"two numbers", R"({"version": "1.2", "platforms": {}})", "1.2"},
      {"leading zero", R"({"version": "01.2.3", "platforms": {}})", "leading zero"},
      // A valid version all the same, but too long to be one.
      {"version one past the bound",
       R"({"version": "1.0.3-)" + std::string(bu::max_version_length - 5, 'x') + R"(", "platforms": {}})",
       "invalid `version`: longer than 256 bytes", true},
      {"name one past the bound",
       R"({"name": "v1.0.3-)" + std::string(bu::max_version_length - 5, 'x') + R"(", "platforms": {}})",
       "invalid `name`: longer than 256 bytes", true},
      // Valid versions under that bound, whose update folder ("Brimvale-<version>-updater-XXXXXX")
      // could not be made: refused before anything is offered or downloaded.
      {"names one past the bound", R"({"version": ")" + version_for_name_of(256) + R"(", "platforms": {}})",
       "invalid `version`: " + names_too_long, true},
      {"a version of 242 bytes", R"({"version": "1.0.3-)" + std::string(236, 'x') + R"(", "platforms": {}})",
       "invalid `version`: " + names_too_long, true},
      {"a version of 256 bytes", R"({"version": "v1.0.3-)" + std::string(bu::max_version_length - 6, 'x') +
                                     R"(", "platforms": {}})",
       "invalid `version`: " + names_too_long, true},
      {"name whose names pass the bound", R"({"name": ")" + version_for_name_of(256) + R"(", "platforms": {}})",
       "invalid `name`: " + names_too_long, true},
      {"names at the bound for a longer application name",
       R"({"version": ")" + version_for_name_of(255) + R"(", "platforms": {}})", "invalid `version`: " + names_too_long,
       true, "Brimvale2"},
      {"notes a number", R"({"version": "1.2.3", "notes": 5, "platforms": {}})", "invalid type: integer `5`"},
      {"platforms a string", R"({"version": "1.2.3", "platforms": "windows"})", "invalid type: string"},
      {"signature a number", R"({"version": "1.2.3", "url": "https://h/i", "signature": 5})", "invalid type: integer"},
      {"entry without signature", R"({"version": "1.2.3", "platforms": {"windows-x86_64": {"url": "https://h/i"}, "b": )" +
                                      kEntry + "}}",
       "missing field `signature`"},
      {"entry null url", R"({"version": "1.2.3", "platforms": {"k": {"url": null, "signature": "S"}}})",
       "invalid type: null"},
      {"entry not an object", R"({"version": "1.2.3", "platforms": {"k": "https://h/i"}})", "invalid type: string"},
      {"bad top-level url in map form", R"({"version": "1.2.3", "url": "not a url", "platforms": {}})",
       "relative URL without a base"},
      {"bad entry url", R"({"version": "1.2.3", "platforms": {"k": {"url": "/i.exe", "signature": "S"}}})",
       "relative URL without a base"},
      {"single without url or signature", R"({"version": "1.2.3"})",
       "the `url` field was not set on the updater response", true},
      {"single without signature", R"({"version": "1.2.3", "url": "https://h/i"})",
       "the `signature` field was not set on the updater response", true},
      {"single without url", R"({"version": "1.2.3", "signature": "S"})",
       "the `url` field was not set on the updater response", true},
      {"member rules before the date", R"({"version": "1.2.3", "pub_date": "never", "notes": 5})", "invalid type"},
      {"date before the single form", R"({"version": "1.2.3", "pub_date": "2025-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: the month 13 is out of range", true},
      // A name repeated among the members the reader reads, and a platform key given twice.
      {"duplicate member", R"({"version": "1.2.3", "platforms": {}, "notes": "a", "notes": "b"})",
       "duplicate field `notes`", true},
      {"duplicate version", R"({"version": "1.2.3", "version": "1.2.4", "platforms": {}})", "duplicate field `version`",
       true},
      {"duplicate null url", R"({"version": "1.2.3", "url": null, "url": null, "platforms": {}})", "duplicate field `url`",
       true},
      {"duplicate platform", R"({"version": "1.2.3", "platforms": {"k": )" + kEntry + R"(, "k": )" + kEntry + "}}",
       "duplicate platform `k` in `platforms`", true},
      {"duplicate entry member",
       R"({"version": "1.2.3", "platforms": {"k": {"url": "https://h/a", "url": "https://h/b", "signature": "S"}}})",
       "duplicate field `url` of platform `k`", true},
  };
  // Every row must fail with the Refused kind rather than NotJson. Without exact, a row passes
  // when the message contains its fragment, such as the malformed version text itself. The length
  // bound is counted without the leading "v": the 256-byte version row passes that bound and then
  // fails the folder-name bound, since 24 + 256 is over 255. Member types are checked before the
  // date, and the date before the single form's url and signature.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = bu::read_release_body(c.body, c.app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, bu::FeedBodyError::Kind::Refused) << r.error().message;
    if (c.exact) EXPECT_EQ(r.error().message, c.message);
    else EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
}

TEST(ReleaseDescription, BodiesThatAreNotJson) {
  // The outer object plus 126 brackets make 127 levels, which is still read.
  std::string deep_ok = "{\"version\": \"1.2.3\", \"platforms\": {}, \"x\": " + std::string(126, '[') +
                        std::string(126, ']') + "}";
  EXPECT_TRUE(bu::read_release_body(deep_ok, kApp).has_value());  // 127 levels
  // One more level, 128 in all, is past the nesting limit and gives NotJson.
  std::string too_deep = "{\"version\": \"1.2.3\", \"platforms\": {}, \"x\": " + std::string(127, '[') +
                         std::string(127, ']') + "}";
  // An empty body, HTML, text after the value, a trailing comma, a leading byte-order mark and a
  // string that is not valid UTF-8 all give NotJson.
  for (const std::string& body : {std::string(), std::string("<html></html>"), std::string("{} x"),
                                  std::string("{\"version\": \"1.2.3\",}"), std::string("\xEF\xBB\xBF{}"),
                                  std::string("{\"a\": \"\xff\"}"), too_deep}) {
    auto r = bu::read_release_body(body, kApp);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().kind, bu::FeedBodyError::Kind::NotJson) << body << ": " << r.error().message;
  }
}

// read_release takes an already parsed JSON value; its error is streamed whole, while
// read_release_body's error has a kind and a message.
TEST(ReleaseDescription, ReadsAJsonValue) {
  auto v = nlohmann::json::parse(R"({"version": "1.2.3", "url": "https://h/i", "signature": "S"})");
  auto r = bu::read_release(v, kApp);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->version.to_string(), "1.2.3");
}

// Date and time may be split by T, t, a blank or an underscore, and the Z may be lowercase. The
// fraction may be of any length but needs at least one digit. An offset needs a colon and hours
// under 24. Month lengths and leap years are checked, and the month needs two digits. Nothing may
// follow the zone. Second 60 is accepted only where it falls at 23:59:60 UTC: 15:59:60-08:00
// passes, while 10:00:60Z fails.
TEST(PubDate, Cases) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2025-03-01T10:00:00Z", true},         {"2025-03-01t10:00:00z", true},
      {"2025-03-01 10:00:00Z", true},         {"2025-03-01_10:00:00Z", true},
      {"2025-03-01T10:00:00.123456789012Z", true}, {"2025-03-01T10:00:00+05:30", true},
      {"2025-03-01T10:00:00-00:00", true},    {"2024-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},         {"2016-12-31T15:59:60-08:00", true},
      {"2025-03-01T10:00:00", false},         {"2025-13-01T10:00:00Z", false},
      {"2025-02-29T00:00:00Z", false},        {"2025-04-31T00:00:00Z", false},
      {"2025-03-01T24:00:00Z", false},        {"2025-03-01T10:60:00Z", false},
      {"2025-03-01T10:00:00.Z", false},       {"2025-03-01T10:00:00+24:00", false},
      {"2025-03-01T10:00:00+0530", false},    {"2025-03-01T10:00:00Z ", false},
      {"2025-3-01T10:00:00Z", false},         {"2025-03-01\xC3\xA9" "10:00:00Z", false},
      {"2025-03-01T10:00:60Z", false},        {"", false},
  };
  for (const auto& c : cases) {
    auto d = bu::parse_rfc3339(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text << (d ? "" : ": " + d.error());
  }
  // Fraction digits past the ninth are dropped, not rounded, so .123456789999 gives 123456789 ns.
  // +05:30 gives 5 * 60 + 30 = 330 minutes, and .5 is scaled to 500000000 ns.
  auto d = bu::parse_rfc3339("2025-03-01T10:00:00.123456789999+05:30");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->nanosecond, 123456789u);
  EXPECT_EQ(d->offset_minutes, 330);
  EXPECT_EQ(bu::parse_rfc3339("2025-03-01T10:00:00.5Z")->nanosecond, 500000000u);
}

// ---- the choice ------------------------------------------------------------------------------

bu::UpdateClient client(const char* version = "1.0.2") {
  // A client at the given version for x86_64 with one endpoint. before_exit is a shared pointer to
  // a hook that does nothing, and the offer test checks that the offer holds this same pointer.
  bu::UpdateClient c;
  c.current_version = *transom::parse_version(version);
  c.arch = "x86_64";
  c.app_name = "Brimvale";
  c.endpoints = {*transom::parse_url("https://h/downloads/desktop-latest.json")};
  c.config.pubkey = "KEY";
  c.config.endpoints = c.endpoints;
  c.current_args = {"/opt/brimvale/brimvale", "--x"};
  c.before_exit = std::make_shared<const std::function<void()>>([] {});
  return c;
}

// target, arch and bundle_type give the keys tried in order, such as windows-x86_64-nsis and then
// windows-x86_64. The Accept header belongs to the feed request only and must not reach the offer.
bu::RequestSettings request(std::string bundle_type = "nsis") {
  bu::RequestSettings r;
  r.headers.append({"Accept", "application/json"});
  r.target = "windows";
  r.arch = "x86_64";
  r.version_text = "1.0.2";
  r.bundle_type = std::move(bundle_type);
  return r;
}

std::string map_body(const char* version, const std::vector<std::string>& keys) {
  std::string body = std::string(R"({"version": ")") + version + R"(", "platforms": {)";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) body += ", ";
    body += "\"" + keys[i] + R"(": {"url": "https://h/)" + keys[i] + R"(.exe", "signature": "sig-)" + keys[i] + "\"}";
  }
  return body + "}}";
}

// The result is an error, or a success holding an optional offer. An older version or a
// pre-release of the current one gives no offer. Build metadata alone makes 1.0.2+5 count as
// newer. A version that is not newer gives no offer even with bad platforms, so the version test
// runs before the key lookup. Keys must match exactly in case, an unknown bundle type skips the
// first key, and the single form serves any key. A failed lookup is NoFallbackPlatform, and its
// message lists the keys tried.
TEST(SelectRelease, NewerTestAndKeys) {
  const std::string fallback =
      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
      "`platforms` object";
  struct Case {
    const char* name;
    std::string body;
    std::string bundle_type;
    std::optional<std::string> chosen;  // the signature of the chosen entry; none: no offer
    std::optional<std::string> error;
  } cases[] = {
      {"same version, bad platforms: no offer", map_body("1.0.2", {"windows-x86"}), "nsis", {}, {}},
      {"older: no offer", map_body("1.0.1", {"windows-x86_64"}), "nsis", {}, {}},
      {"pre-release of the same: no offer", map_body("1.0.2-rc.1", {"windows-x86_64"}), "nsis", {}, {}},
      {"build metadata counts", map_body("1.0.2+5", {"windows-x86_64"}), "nsis", "sig-windows-x86_64", {}},
      {"pre-release of the next", map_body("1.0.3-beta.1", {"windows-x86_64"}), "nsis", "sig-windows-x86_64", {}},
      {"both keys: the first wins", map_body("1.0.3", {"windows-x86_64", "windows-x86_64-nsis"}), "nsis",
       "sig-windows-x86_64-nsis", {}},
      {"only the plain key", map_body("1.0.3", {"windows-x86_64"}), "nsis", "sig-windows-x86_64", {}},
      {"case differs", map_body("1.0.3", {"Windows-x86_64"}), "nsis", {}, fallback},
      {"empty map", map_body("1.0.3", {}), "nsis", {}, fallback},
      {"other platform", map_body("1.0.3", {"windows-x86"}), "nsis", {}, fallback},
      {"unknown bundle type skips the first key", map_body("1.0.3", {"windows-x86_64-nsis"}), "unknown", {},
       "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
      {"msi key", map_body("1.0.3", {"windows-x86_64-msi", "windows-x86_64"}), "msi", "sig-windows-x86_64-msi", {}},
      {"single form serves any key", R"({"version": "1.0.3", "url": "https://h/one.exe", "signature": "one"})", "nsis",
       "one", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = read_ok(c.body);
    auto r = bu::select_release(client(), std::move(release), request(c.bundle_type));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), bu::UpdateErrorKind::NoFallbackPlatform);
      EXPECT_EQ(bu::update_error_message(r.error()), *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << bu::update_error_message(r.error());
    // The outer value holds the selection's success; the inner optional holds whether an offer was
    // made.
    ASSERT_EQ(r->has_value(), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ((*r)->signature, *c.chosen);
    }
  }
}

// 1.0.10 is newer than 1.0.9 because the parts compare as numbers; compared as text, 1.0.10 would
// sort first.
TEST(SelectRelease, VersionNumbersNotTexts) {
  auto r = bu::select_release(client("1.0.9"), read_ok(map_body("1.0.10", {"windows-x86_64"})), request());
  ASSERT_TRUE(r && r->has_value());
}

// A version_rule replaces the newer test entirely. With versions_differ, an older version and one
// that differs only in build metadata are offered, while an equal one is not.
TEST(SelectRelease, VersionRuleReplacesTheNewerTest) {
  auto c = client();
  c.version_rule = [](const transom::SemanticVersion& cur, const bu::ReleaseManifest& rel) {
    return transom::versions_differ(cur, rel.version);
  };
  for (auto [version, offered] : {std::pair{"1.0.1", true}, {"1.0.2", false}, {"1.0.2+7", true}}) {
    auto r = bu::select_release(c, read_ok(map_body(version, {"windows-x86_64"})), request());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), offered) << version;
  }
}

// The offer takes the client's headers without the feed request's Accept. It takes the proxy,
// no_proxy, config, installer and current arguments, and the same before_exit pointer. Relaunch is
// on, though the client never set it. The client's 30-second timeout is not carried over.
// UpdateOffer cannot be copied, so it is moved out with std::move(**r).
TEST(SelectRelease, TheOffer) {
  auto c = client();
  c.headers.append({"X-Channel", "stable"});
  c.timeout = std::chrono::seconds(30);
  c.proxy = *transom::parse_url("http://proxy.local:3128");
  c.no_proxy = true;
  c.config.windows = bu::WindowsSettings{{"/NCRC"}, bu::InstallMode::quiet};
  c.installer_args = {"/NCRC"};
  auto r = bu::select_release(c, read_ok(R"({"version": "v1.0.3", "notes": "Fixes.", "platforms": {"windows-x86_64": )" +
                                         kEntry + "}}"),
                              request());
  ASSERT_TRUE(r && r->has_value());
  bu::UpdateOffer offer = std::move(**r);
  EXPECT_EQ(offer.current_version, "1.0.2");
  EXPECT_EQ(offer.version, "1.0.3");
  EXPECT_EQ(offer.download_url.str(), "https://h/Brimvale_1.0.3_x64-setup.exe");
  EXPECT_EQ(offer.signature, "S");
  EXPECT_EQ(offer.headers, c.headers);  // no Accept added by the feed request
  EXPECT_FALSE(offer.timeout.has_value());
  EXPECT_EQ(offer.proxy, c.proxy);
  EXPECT_TRUE(offer.no_proxy);
  EXPECT_EQ(offer.install.config, c.config);
  EXPECT_EQ(offer.install.app_name, "Brimvale");
  EXPECT_EQ(offer.install.installer_args, std::vector<std::string>{"/NCRC"});
  EXPECT_EQ(offer.install.current_args, c.current_args);
  EXPECT_TRUE(offer.install.relaunch);
  EXPECT_EQ(offer.install.before_exit, c.before_exit);
  static_assert(!std::is_copy_constructible_v<bu::UpdateOffer>);
}

}  // namespace
