#pragma once
// Build-time half of the shell's access control: reads the permission files
// (transom/permissions/*.json) and the capabilities (desktop/capabilities/*.json), checks them,
// resolves every capability against the catalog, and writes C++ that builds the
// PermissionCatalog and the AccessRules by straight-line construction. Nothing of it is parsed
// or resolved when the program starts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimvale::contextgen {

// A file's name (used in messages) and its text.
struct SourceText {
  std::string name;
  std::string text;
};

struct RuleModel {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> allowed_scope;  // compact JSON texts
  std::optional<std::vector<std::string>> denied_scope;
};

struct EntryModel {
  std::string key;                   // "core:app"
  std::string source;                // the file it came from
  std::vector<std::string> commands; // as listed
  std::vector<RuleModel> rules;      // ascending byte order of the identifier
  std::string default_description;
  std::vector<std::string> default_entries;  // as listed
};

struct GrantModel {
  bool local = true;       // else remote with `remote_url`
  std::string remote_url;  // glob over the whole page address
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct KeyGrants {
  std::string key;  // "plugin:window|title"
  std::vector<GrantModel> grants;
};

struct CatalogModel {
  std::vector<EntryModel> entries;  // ascending byte order of the key
  std::vector<KeyGrants> allowed;   // ascending byte order of the key
  std::vector<KeyGrants> denied;    // ascending byte order of the key
};

// Reads, checks and resolves. The error names the file and the item at fault.
std::expected<CatalogModel, std::string> resolve_catalog(std::span<const SourceText> permission_files,
                                                         std::span<const SourceText> capability_files);

// Same, from every *.json file of `permissions_dir` and the given capability files.
std::expected<CatalogModel, std::string> read_catalog(const std::filesystem::path& permissions_dir,
                                                      std::span<const std::filesystem::path> capability_files);

// The capability files of `dir` (its *.json files) that define the capabilities `named`, the ones
// the configuration's security settings name. A file whose identifier is not named is not used and
// grants nothing; a named capability that no file defines is refused with a message naming it.
std::expected<std::vector<std::filesystem::path>, std::string> named_capability_files(
    const std::filesystem::path& dir, std::span<const std::string> named);

struct EmitOptions {
  std::string namespace_name = "brimvale::generated";
  // When not empty, the emitted source includes this header first (the one emit_catalog_header
  // produced), as #include "<header_include>".
  std::string header_include;
};

// The emitted functions, in the options' namespace:
//   transom::PermissionCatalog make_permission_catalog();
//   std::expected<transom::AccessRules, std::string> make_access_rules();
//   std::expected<transom::AccessRules, std::string> make_access_rules(transom::LabelPatternCompiler);
//   std::expected<transom::CommandAuthority, std::string> make_command_authority();
//   std::expected<transom::CommandAuthority, std::string> make_command_authority(transom::LabelPatternCompiler);
// Without a compiler, patterns are compiled by transom::new_label_pattern. The first pattern that
// fails ends the build with its error, and everything built before it is released.
std::string emit_catalog_header(const EmitOptions& options = {});
std::string emit_catalog_source(const CatalogModel& model, const EmitOptions& options = {});

}  // namespace brimvale::contextgen
