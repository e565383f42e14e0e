/*
 * Tests the resolver and emitter that turn JSON permission files and capabilities into a catalog
 * model and generated source. Small files held as in-memory text are edited by a single
 * substitution per case and passed to resolve_catalog. It returns either a model, with sorted
 * entries and allowed and denied command keys each carrying their grants, or one error message.
 * Later tests read the shell's real files from disk, check that emission repeats exactly, and run
 * an authority compiled from a sample emitted at build time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl_sample_catalog.hpp"
#include "catalog_emit.hpp"

namespace {

using brimvale::contextgen::SourceText;

// An entry with no commands or rules of its own, whose default set only points at the default set
// of core:app.
const char* const kCore = R"({"entry": "core", "commands": [], "rules": [],
  "default": {"description": "", "permissions": ["core:app:default"]}})";
// Two commands, each with one allow- and one deny- rule. The rules are listed out of order so that
// sorting shows. The default set allows version only.
const char* const kApp = R"({"entry": "core:app", "commands": ["version", "exit_now"],
  "rules": [
    {"identifier": "allow-version", "allow": ["version"]},
    {"identifier": "allow-exit-now", "allow": ["exit_now"]},
    {"identifier": "deny-version", "deny": ["version"]},
    {"identifier": "deny-exit-now", "deny": ["exit_now"]}
  ],
  "default": {"permissions": ["allow-version"]}})";
// A capability granting everything reached through core:default to the window labelled "main".
const char* const kCapability = R"({"identifier": "default", "windows": ["main"], "permissions": ["core:default"]})";

// Each test or case builds a fresh Sources, so every substitution starts from the unedited text.
struct Sources {
  std::vector<SourceText> permissions{{"core.json", kCore}, {"core-app.json", kApp}};
  std::vector<SourceText> capabilities{{"default.json", kCapability}};
};

// Edits only the first occurrence. If the search text is absent, the ASSERT records a failure and
// returns from this helper without editing anything.
void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(CatalogEmitter, ResolvesTheCapabilityAgainstTheCatalog) {
  Sources s;
  // Adds a remote URL pattern and explicitly grants the deny rule for exit_now.
  replace(s.capabilities[0].text, R"("permissions": ["core:default"])",
          R"("remote": {"urls": ["https://app.example/*"]}, "permissions": ["core:default", "core:app:deny-exit-now"])");
  auto model = brimvale::contextgen::resolve_catalog(s.permissions, s.capabilities);
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->entries.size(), 2u);
  // "allow-exit-now" sorts before "allow-version" because 'e' < 'v', whatever the file's order.
  EXPECT_EQ(model->entries[1].rules.front().identifier, "allow-exit-now");  // sorted by identifier
  ASSERT_EQ(model->allowed.size(), 1u);
  EXPECT_EQ(model->allowed[0].key, "plugin:app|version");
  // core:default reaches core:app:default, which allows version. The capability's local pages and
  // its remote URL become two separate grants on that one key.
  ASSERT_EQ(model->allowed[0].grants.size(), 2u);
  EXPECT_TRUE(model->allowed[0].grants[0].local);
  EXPECT_EQ(model->allowed[0].grants[1].remote_url, "https://app.example/*");
  ASSERT_EQ(model->denied.size(), 1u);
  // Granting the deny rule of exit_now yields a denied key, not an allowed one.
  EXPECT_EQ(model->denied[0].key, "plugin:app|exit_now");
}

struct Refusal {
  int file;  // 0, 1: permission files; 2: the capability
  const char* from;
  const char* to;
  const char* error;
};

TEST(CatalogEmitter, RefusesWhatTheRulesForbid) {
  // Each case makes one substitution in one file and expects resolution to fail with a message
  // containing the given text. Messages are prefixed with the file name and the entry or
  // capability, so some cases match only their distinctive tail.
  const Refusal cases[] = {
      // dangling references
      {2, "core:default", "core:nothing:default",
       "default.json: capability \"default\": permission \"core:nothing:default\" refers to the entry \"core:nothing\", "
       "which no permission file defines"},
      {2, "core:default", "core:app:allow-nothing",
       "permission \"core:app:allow-nothing\" refers to \"allow-nothing\", which is neither a set nor a rule of "
       "\"core:app\""},
      {2, "core:default", "default", "permission \"default\" names no entry"},
      {0, "core:app:default", "core:tray:default",
       "core.json: entry \"core\": the default set's item \"core:tray:default\" refers to the entry \"core:tray\""},
      {0, "core:app:default", "core:app:extra", "refers to the set \"extra\" of \"core:app\", which does not exist"},
      {1, R"(["allow-version"])", R"(["allow-nothing"])",
       "the default set lists \"allow-nothing\", which is not a rule of the entry"},
      {1, R"(["allow-version"])", R"(["allow-version", "core:default"])",
       "the chain of set references comes back to \"core:default\""},
      // default sets
      {1, R"(["allow-version"])", R"(["deny-version"])", "the default set lists the deny rule \"deny-version\""},
      {1, R"(["allow-version"])", R"(["allow-version", "allow-version"])", "lists \"allow-version\" twice"},
      // strict JSON
      {1, R"("entry": "core:app",)", R"("entry": "core:app", "entry": "core:app",)",
       "core-app.json: duplicate key \"entry\""},
      {1, R"("allow": ["version"]})", R"("allow": ["version"], "allow": ["version"]})", "duplicate key \"allow\""},
      {1, R"({"entry")", "\xEF\xBB\xBF{\"entry\"", "core-app.json: byte-order mark before the value"},
      {1, R"("exit_now"],)", R"("exit_now",],)", "core-app.json: not valid JSON"},
      {1, R"("entry": "core:app",)", R"("entry": "core:app", "extra": 1,)", "unknown key \"extra\""},
      // rules
      {1, R"({"identifier": "deny-version", "deny": ["version"]})",
       R"({"identifier": "allow-version", "allow": ["version"]})", "rule \"allow-version\": the identifier appears twice"},
      {1, R"("allow": ["version"]})", R"("allow": ["version"], "deny": ["version"]})",
       "rule \"allow-version\": names more than one command"},
      {1, R"("allow": ["version"]})", R"("allow": ["version", "exit_now"]})", "names more than one command"},
      {1, R"("allow": ["version"]})", R"("allow": []})", "rule \"allow-version\": names no command"},
      {1, R"("allow": ["version"]})", R"("allow": ["quit"]})", "names the command \"quit\", which the entry does not list"},
      {1, R"("allow": ["exit_now"]})", R"("allow": ["version"]})",
       "rule \"allow-exit-now\": is named after the command \"exit_now\" but names \"version\""},
      {1, R"("allow": ["exit_now"]})", R"("deny": ["exit_now"]})", "an allow- rule must allow its command"},
      {1, R"({"identifier": "deny-exit-now", "deny": ["exit_now"]})",
       R"({"identifier": "deny-exit-now", "allow": ["exit_now"]})", "a deny- rule must deny its command"},
      {1, R"({"identifier": "deny-version", "deny": ["version"]},)",
       R"({"identifier": "deny-version", "deny": ["version"]}, {"identifier": "grant-all", "allow": ["version"]},)",
       "rule \"grant-all\": the identifier must begin with \"allow-\" or \"deny-\""},
      {1, R"({"identifier": "deny-exit-now", "deny": ["exit_now"]})",
       R"({"identifier": "deny-x", "deny": ["exit_now"]})", "the command \"exit_now\" has no rule \"deny-exit-now\""},
      {1, R"(["version", "exit_now"])", R"(["version", "exit_now", "version"])", "lists the command \"version\" twice"},
      {1, R"(["version", "exit_now"])", R"(["version", "exit_now", "Quit"])", "the command name \"Quit\" is not snake case"},
      {1, R"("core:app")", R"("core:App")", "the entry key \"core:App\" is not a plug-in name"},
      {0, R"("entry": "core")", R"("entry": "core:app")", "the entry \"core:app\" is also defined by core.json"},
      {0, R"("entry": "core", "commands": [], "rules": [])",
       R"("entry": "app", "commands": ["x"], "rules": [{"identifier": "allow-x", "allow": ["x"]}, {"identifier": "deny-x", "deny": ["x"]}])",
       "the entries \"app\" and \"core:app\" give the same plug-in name \"app\""},
      // the capability
      {2, R"("windows": ["main"])", R"("windows": [])", "names no window and no web view"},
      {2, R"("windows": ["main"])", R"("windows": ["[main"])",
       "capability \"default\": invalid label pattern \"[main\": unterminated character set at byte 0"},
      {2, R"("windows": ["main"])", R"("windows": ["main"], "remote": {"urls": ["https://[x"]})", "invalid URL pattern"},
      {2, R"("windows": ["main"])", R"("windows": ["main"], "local": false)", "grants to no page"},
      {2, R"(["core:default"])", R"(["core:default", "core:default"])", "lists the permission \"core:default\" twice"},
      {2, R"("windows")", R"("label": 1, "windows")", "default.json: unknown key \"label\""},
      {0, R"(["core:app:default"])", "[]", "capability \"default\" reaches no command"},
  };
  for (const auto& c : cases) {
    Sources s;
    // File index 2 selects the capability, and 0 and 1 select the two permission files in the
    // order Sources lists them.
    std::string& text = c.file == 2 ? s.capabilities[0].text : s.permissions[c.file].text;
    replace(text, c.from, c.to);
    auto model = brimvale::contextgen::resolve_catalog(s.permissions, s.capabilities);
    ASSERT_FALSE(model.has_value()) << c.error;
    // A substring match, so a case may give only part of the message.
    EXPECT_NE(model.error().find(c.error), std::string::npos) << "got: " << model.error() << "\nwanted: " << c.error;
  }
  // Two capability files with the same identifier are refused, and the message names the file that
  // defines it a second time.
  Sources twice;
  twice.capabilities.push_back({"again.json", kCapability});
  auto model = brimvale::contextgen::resolve_catalog(twice.permissions, twice.capabilities);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "again.json: the capability \"default\" is defined twice");
}

TEST(CatalogEmitter, ReadsTheShellsFilesAndEmitsTheSameTextEachTime) {
  const std::vector<std::filesystem::path> capabilities = {ACL_CAPABILITY_FILE};
  // Reads every permission file in ACL_PERMISSIONS_DIR together with the shell's capability.
  // Thirteen entries and 96 allowed keys with no denials agree with the catalog tests.
  auto model = brimvale::contextgen::read_catalog(ACL_PERMISSIONS_DIR, capabilities);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->entries.size(), 13u);
  EXPECT_EQ(model->allowed.size(), 96u);
  EXPECT_TRUE(model->denied.empty());
  const std::string source = brimvale::contextgen::emit_catalog_source(*model);
  // Emitting the same model twice must give identical text, so regenerated files change only when
  // their inputs do.
  EXPECT_EQ(source, brimvale::contextgen::emit_catalog_source(*model));
  std::size_t grants = 0;
  // The search resumes one byte past each hit. The source has one add_grant call per allowed key
  // here, 96 in all.
  for (auto at = source.find("add_grant(list"); at != std::string::npos; at = source.find("add_grant(list", at + 1)) ++grants;
  EXPECT_EQ(grants, 96u);

  // A directory that cannot be listed fails with its path in the message.
  auto missing = brimvale::contextgen::read_catalog("/nonexistent/permissions", capabilities);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/nonexistent/permissions: cannot be listed"), std::string::npos);
}

// A sample with what the shell's own files leave out (descriptions, scopes, remote grants, a
// denial, text that needs escaping), emitted at build time and compiled into this test.
TEST(CatalogEmitter, EmittedSampleBuildsWhatItsFilesSay) {
  auto made = acl_sample::make_command_authority();
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto* rule = made->catalog().find("sample")->rules.find("allow-ping");
  ASSERT_NE(rule, nullptr);
  // The description carries quotes, a backslash and non-ASCII bytes through emission and
  // compilation unchanged.
  EXPECT_EQ(rule->description, "Answers \"pong\" \\ \xC3\xA9t\xC3\xA9");
  // Scope values are kept as compact JSON text, one string per value, including a bare number and
  // null.
  EXPECT_EQ(rule->allowed_scope, (std::vector<std::string>{R"({"path":"$HOME/*"})", "3"}));
  EXPECT_EQ(rule->denied_scope, (std::vector<std::string>{"null"}));

  const auto remote = transom::CallOrigin::remote("https://app.example/x");
  // The remote origin passes for this label, and a local call passes only for the label tool-1,
  // not x. A command the sample denies gets the generic refusal message.
  EXPECT_TRUE(made->check("plugin:sample|ping", "tool-1", "v", remote).has_value());
  EXPECT_TRUE(made->check("plugin:sample|ping", "x", "v", transom::CallOrigin::local()).has_value() == false);
  EXPECT_TRUE(made->check("plugin:sample|ping", "tool-1", "v", transom::CallOrigin::local()).has_value());
  EXPECT_EQ(made->check("plugin:sample|stop", "tool-1", "v", transom::CallOrigin::local()).error(),
            "Command plugin:sample|stop not allowed by ACL");
  EXPECT_EQ(made->rules().denied_commands.size(), 1u);
}

}  // namespace
