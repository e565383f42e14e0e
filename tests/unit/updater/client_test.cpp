#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brimvale/update/client.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/settings.hpp"
#include "transom/packaging_marker.hpp"

namespace bu = brimvale::update;
using nlohmann::json;

namespace {

const std::string kInsecure = "The configured updater endpoint must use a secure protocol like `https`.";

json base_entry() {
  return json{{"endpoints", {"https://updates.example.com/downloads/desktop-latest.json"}},
              {"pubkey", "KEY"},
              {"windows", {{"installMode", "passive"}}}};
}

TEST(UpdaterEntry, ThisBuildsEntry) {
  auto s = bu::read_updater_entry(base_entry());
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].str(), "https://updates.example.com/downloads/desktop-latest.json");
  EXPECT_EQ(s->pubkey, "KEY");
  ASSERT_TRUE(s->windows.has_value());
  EXPECT_EQ(s->windows->install_mode, bu::InstallMode::passive);
  EXPECT_TRUE(s->windows->installer_args.empty());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol || s->dangerous_accept_invalid_certs ||
               s->dangerous_accept_invalid_hostnames || s->require_signed_version || s->allow_downgrades);
}

TEST(UpdaterEntry, AcceptedForms) {
  struct Case {
    const char* name;
    json patch;  // keys set on the base entry
    std::function<void(const bu::UpdaterSettings&)> check;
  } cases[] = {
      {"camel flags", {{"dangerousAcceptInvalidCerts", true}, {"dangerousAcceptInvalidHostnames", true},
                       {"requireSignedVersion", true}, {"allowDowngrades", true}},
       [](const bu::UpdaterSettings& s) {
         EXPECT_TRUE(s.dangerous_accept_invalid_certs && s.dangerous_accept_invalid_hostnames &&
                     s.require_signed_version && s.allow_downgrades);
       }},
      {"kebab flags", {{"dangerous-accept-invalid-certs", true}, {"dangerous-accept-invalid-hostnames", true},
                       {"require-signed-version", true}, {"allow-downgrades", true},
                       {"dangerous-insecure-transport-protocol", true}},
       [](const bu::UpdaterSettings& s) {
         EXPECT_TRUE(s.dangerous_accept_invalid_certs && s.dangerous_accept_invalid_hostnames &&
                     s.require_signed_version && s.allow_downgrades && s.dangerous_insecure_transport_protocol);
       }},
      {"windows empty", {{"windows", json::object()}},
       [](const bu::UpdaterSettings& s) {
         ASSERT_TRUE(s.windows);
         EXPECT_EQ(s.install_mode(), bu::InstallMode::passive);
         EXPECT_TRUE(s.windows->installer_args.empty());
       }},
      {"windows null", {{"windows", nullptr}},
       [](const bu::UpdaterSettings& s) {
         EXPECT_FALSE(s.windows);
         EXPECT_EQ(s.install_mode(), bu::InstallMode::passive);
       }},
      {"kebab windows keys", {{"windows", {{"install-mode", "basicUi"}, {"installer-args", {"/S", "/D=x"}}}}},
       [](const bu::UpdaterSettings& s) {
         EXPECT_EQ(s.install_mode(), bu::InstallMode::basicUi);
         EXPECT_EQ(s.windows->installer_args, (std::vector<std::string>{"/S", "/D=x"}));
       }},
      {"quiet", {{"windows", {{"installMode", "quiet"}}}},
       [](const bu::UpdaterSettings& s) { EXPECT_EQ(s.install_mode(), bu::InstallMode::quiet); }},
      {"unknown keys ignored", {{"channel", 5}, {"windows", {{"installMode", "passive"}, {"other", {1, 2}}}}},
       [](const bu::UpdaterSettings&) {}},
      {"no endpoints", {{"endpoints", json::array()}},
       [](const bu::UpdaterSettings& s) { EXPECT_TRUE(s.endpoints.empty()); }},
      {"empty pubkey", {{"pubkey", ""}}, [](const bu::UpdaterSettings& s) { EXPECT_EQ(s.pubkey, ""); }},
      {"capital scheme", {{"endpoints", {"HTTPS://Updates.Example.COM/feed"}}},
       [](const bu::UpdaterSettings& s) { EXPECT_EQ(s.endpoints[0].str(), "https://updates.example.com/feed"); }},
      {"http with the insecure flag",
       {{"endpoints", {"http://127.0.0.1:8080/feed"}}, {"dangerousInsecureTransportProtocol", true}},
       [](const bu::UpdaterSettings& s) { EXPECT_EQ(s.endpoints[0].scheme(), "http"); }},
      {"endpoint order kept", {{"endpoints", {"https://b.example/", "https://a.example/"}}},
       [](const bu::UpdaterSettings& s) {
         EXPECT_EQ(s.endpoints[0].str(), "https://b.example/");
         EXPECT_EQ(s.endpoints[1].str(), "https://a.example/");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    json entry = base_entry();
    for (auto& [k, v] : c.patch.items()) entry[k] = v;
    auto s = bu::read_updater_entry(entry);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    c.check(*s);
  }
}

TEST(UpdaterEntry, Refusals) {
  struct Case {
    const char* name;
    json entry;
    std::string reason;  // exact, or a part of it when `exact` is false
    bool exact = true;
  };
  auto with = [](json patch) {
    json e = base_entry();
    for (auto& [k, v] : patch.items()) e[k] = v;
    return e;
  };
  auto without = [](const char* key) {
    json e = base_entry();
    e.erase(key);
    return e;
  };
  Case cases[] = {
      {"missing entry", json(nullptr), "invalid type: null", false},
      {"not an object", json::array(), "invalid type: sequence", false},
      {"no pubkey", without("pubkey"), "missing field `pubkey`"},
      {"pubkey not a string", with({{"pubkey", 5}}), "invalid type: integer `5`, expected a string for `pubkey`"},
      {"flag not a boolean", with({{"allowDowngrades", "yes"}}),
       "invalid type: string \"yes\", expected a boolean for `allowDowngrades`"},
      {"flag null", with({{"requireSignedVersion", nullptr}}),
       "invalid type: null, expected a boolean for `requireSignedVersion`"},
      {"endpoints not an array", with({{"endpoints", "https://a.example/"}}), "expected a sequence of strings", false},
      {"endpoint not a string", with({{"endpoints", {5}}}), "invalid type: integer `5`, expected a string", false},
      {"endpoint relative", with({{"endpoints", {"/downloads/feed.json"}}}),
       "invalid URL in `endpoints` at index 0: relative URL without a base"},
      {"endpoint bad port", with({{"endpoints", {"https://a.example:99999/"}}}), "invalid port number", false},
      {"both forms", with({{"allowDowngrades", false}, {"allow-downgrades", false}}), "duplicate field `allowDowngrades`"},
      {"both forms inside windows", with({{"windows", {{"installMode", "quiet"}, {"install-mode", "quiet"}}}}),
       "duplicate field `installMode`"},
      {"mode in other case", with({{"windows", {{"installMode", "Passive"}}}}),
       "unknown variant `Passive`, expected one of `basicUi`, `quiet`, `passive`"},
      {"unknown mode", with({{"windows", {{"installMode", "silent"}}}}), "unknown variant `silent`", false},
      {"mode not a string", with({{"windows", {{"installMode", 1}}}}), "invalid type: integer `1`", false},
      {"windows wrong type", with({{"windows", "passive"}}), "invalid type: string \"passive\"", false},
      {"installer args wrong type", with({{"windows", {{"installerArgs", "/S"}}}}), "expected a sequence", false},
      {"http endpoint", with({{"endpoints", {"http://updates.example.com/feed"}}}), kInsecure},
      {"second endpoint http", with({{"endpoints", {"https://a.example/", "ftp://b.example/"}}}), kInsecure},
      {"http with flag false", with({{"endpoints", {"http://a.example/"}}, {"dangerousInsecureTransportProtocol", false}}),
       kInsecure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bu::read_updater_entry(c.entry);
    ASSERT_FALSE(s.has_value());
    if (c.exact) EXPECT_EQ(s.error().reason, c.reason);
    else EXPECT_NE(s.error().reason.find(c.reason), std::string::npos) << s.error().reason;
    EXPECT_EQ(s.error().message(), "Error reading plugins.updater of the transom configuration: " + s.error().reason);
    EXPECT_EQ(s.error().insecure_endpoint, c.reason == kInsecure);
  }
}

bu::RunningProgram program(std::string exe = "/opt/brimvale/brimvale") {
  bu::RunningProgram p;
  p.name = "Brimvale";
  p.version = *transom::parse_version("1.0.2");
  p.args = {exe, "--flag", "two words"};
  p.executable_path = std::filesystem::path(exe);
  return p;
}

TEST(UpdaterFor, BuildsTheClient) {
  auto settings = bu::read_updater_entry(base_entry());
  ASSERT_TRUE(settings);
  int cleanups = 0;
  auto prog = program();
  prog.exit_cleanup = [&] { ++cleanups; };
  auto c = bu::updater_for(*settings, prog);
  ASSERT_TRUE(c.has_value()) << bu::update_error_message(c.error());
  EXPECT_EQ(c->endpoints, settings->endpoints);
  EXPECT_TRUE(c->headers.empty());
  EXPECT_EQ(c->pubkey, "KEY");
  EXPECT_EQ(c->current_version.to_string(), "1.0.2");
  EXPECT_EQ(c->app_name, "Brimvale");
  EXPECT_EQ(c->arch, "x86_64");
  EXPECT_EQ(c->extract_folder, std::filesystem::path("/opt/brimvale"));
  EXPECT_EQ(c->current_args, prog.args);
  EXPECT_EQ(c->install_mode, bu::InstallMode::passive);
  EXPECT_TRUE(c->installer_args.empty());
  EXPECT_TRUE(c->relaunch);
  EXPECT_FALSE(c->no_proxy);
  EXPECT_FALSE(c->version_rule.has_value());
  EXPECT_FALSE(c->timeout || c->proxy || c->client_hook);
  ASSERT_TRUE(c->before_exit);
  (*c->before_exit)();
  (*c->before_exit)();
  EXPECT_EQ(cleanups, 2);

  auto install = c->install_settings();
  EXPECT_EQ(install.config, *settings);
  EXPECT_EQ(install.app_name, "Brimvale");
  EXPECT_EQ(install.current_args, prog.args);
  EXPECT_EQ(install.before_exit, c->before_exit);  // shared, not duplicated
}

TEST(UpdaterFor, DowngradesGiveTheDiffersRule) {
  json entry = base_entry();
  entry["allowDowngrades"] = true;
  entry["windows"] = {{"installerArgs", {"/NCRC"}}, {"installMode", "quiet"}};
  auto settings = bu::read_updater_entry(entry);
  ASSERT_TRUE(settings);
  auto c = bu::updater_for(*settings, program());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->version_rule.has_value());
  EXPECT_EQ(c->installer_args, std::vector<std::string>{"/NCRC"});
  EXPECT_EQ(c->install_mode, bu::InstallMode::quiet);
  bu::ReleaseManifest r;
  for (auto [text, update] : {std::pair{"1.0.1", true}, {"1.0.2", false}, {"1.0.2+7", true}, {"1.0.3", true}}) {
    r.version = *transom::parse_version(text);
    EXPECT_EQ((*c->version_rule)(c->current_version, r), update) << text;
  }
}

TEST(UpdaterFor, ErrorsInTheirOrder) {
  auto settings = bu::read_updater_entry(base_entry());
  ASSERT_TRUE(settings);
  bu::UpdaterSettings empty = *settings;
  empty.endpoints.clear();

  auto no_exe = program();
  no_exe.executable_path = std::unexpected(bu::IoError::from_errno(ENOENT));

  struct Case {
    const char* name;
    const bu::UpdaterSettings* settings;
    bu::RunningProgram prog;
    bu::UpdateErrorKind kind;
  } cases[] = {
      {"no endpoints beats everything", &empty, no_exe, bu::UpdateErrorKind::NoEndpoints},
      {"no endpoints", &empty, program(), bu::UpdateErrorKind::NoEndpoints},
      {"path error", &*settings, no_exe, bu::UpdateErrorKind::Io},
      {"root has no parent", &*settings, program("/"), bu::UpdateErrorKind::NoExtractPath},
      {"empty path", &*settings, program(""), bu::UpdateErrorKind::NoExtractPath},
      {"bare file name", &*settings, program("brimvale"), bu::UpdateErrorKind::NoExtractPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = bu::updater_for(*c.settings, c.prog);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
  }
  auto io = bu::updater_for(*settings, no_exe);
  EXPECT_EQ(bu::update_error_message(io.error()), "No such file or directory (os error 2)");
}

TEST(UpdaterFor, ExtractFolder) {
  struct Case {
    const char* exe;
    std::optional<std::string> folder;
  } cases[] = {
      {"/opt/brimvale/brimvale", "/opt/brimvale"},
      {"/brimvale", "/"},  // a file in the root folder
      {"/opt/brimvale/", "/opt"},
      {"relative/brimvale", "relative"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"brimvale", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = bu::extract_folder_of(c.exe);
    EXPECT_EQ(f.has_value(), c.folder.has_value()) << c.exe;
    if (f && c.folder) {
      EXPECT_EQ(f->string(), *c.folder) << c.exe;
    }
  }
}

TEST(RequestSettings, HeadersVersionTextAndBundleType) {
  auto settings = bu::read_updater_entry(base_entry());
  auto c = bu::updater_for(*settings, program());
  ASSERT_TRUE(c);
  auto r = bu::request_settings(*c);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers.fields()[0], (bu::HeaderField{"Accept", "application/json"}));
  EXPECT_EQ(r.target, "windows");
  EXPECT_EQ(r.arch, "x86_64");
  EXPECT_EQ(r.version_text, "1.0.2");
  EXPECT_EQ(r.bundle_type, "nsis");

  c->headers.append({"accept", "text/plain"});
  c->headers.append({"X-Channel", "stable"});
  c->current_version = *transom::parse_version("1.0.2-beta.1+7");
  r = bu::request_settings(*c);
  ASSERT_EQ(r.headers.size(), 2u);  // an Accept field already there stays unchanged
  EXPECT_EQ(r.headers.fields()[0], (bu::HeaderField{"accept", "text/plain"}));
  EXPECT_EQ(r.version_text, "1.0.2-beta.1+7");
  EXPECT_EQ(c->headers.size(), 2u);  // the client's own list is not touched
}

TEST(PackagingMarker, ThisBuildNamesNsis) {
  EXPECT_EQ(transom::packaging_marker(), "__BRIMVALE_BUNDLE_TYPE__NSS");
  EXPECT_EQ(transom::packaging_marker().size(), 27u);
  EXPECT_EQ(transom::current_bundle_type(), "nsis");
}

TEST(PackagingMarker, Forms) {
  const std::string p(transom::packaging_marker_prefix);
  struct Case {
    std::string marker;
    std::string_view type;
  } cases[] = {
      {p + "DEB", "deb"},      {p + "RPM", "rpm"},       {p + "APP", "appimage"}, {p + "MSI", "msi"},
      {p + "NSS", "nsis"},     {p + "UNK", "unknown"},   {p + "nss", "unknown"},  {p + "NS", "unknown"},
      {p + "NSSX", "unknown"}, {"__BRIMVALE_BUNDLE_TYPE_XNSS", "unknown"},        {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(transom::bundle_type_from_marker(c.marker), c.type) << c.marker;
}

}  // namespace
