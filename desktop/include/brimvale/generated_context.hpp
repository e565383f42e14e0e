#pragma once
// What the generated sources of the application context define (see tools/contextgen).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "transom/context.hpp"
#include "transom/icon.hpp"
#include "transom/semver.hpp"
#include "transom/url.hpp"

namespace brimvale::generated {

// The embedded asset table, from constants.
transom::AssetTable make_asset_table();

// The permission catalog, the access rules and the command authority built from them; every
// grant's window-label pattern is compiled by `compile_label` at run time.
std::expected<transom::CommandAuthority, std::string> make_command_authority(transom::LabelPatternCompiler compile_label);
std::expected<transom::CommandAuthority, std::string> make_command_authority();  // with new_label_pattern

// The shell's operations that the build of the context calls, in the order it calls them. The
// program uses the shell's own; a test may put others in their place to see the order of the
// steps or to make a compiled-in value fail.
struct ContextOperations {
  std::expected<transom::Url, std::string> (*parse_url)(std::string_view) = &transom::parse_url;
  std::optional<transom::RgbaImage> (*load_default_window_icon)() = &transom::load_default_window_icon;
  std::expected<transom::SemanticVersion, std::string> (*parse_version)(std::string_view) = &transom::parse_version;
  transom::LabelPatternCompiler new_label_pattern = &transom::new_label_pattern;
};

// The whole context, member by member in a fixed order. An error is the debug form of the value
// that failed to parse ("UrlParse(...)", "VersionParse(...)", or the label pattern's error); the
// build stopped at it and everything built before it has been released, the latest first.
std::expected<transom::ApplicationContext, std::string> build_application_context(transom::AssetTable assets,
                                                                                  const ContextOperations& operations);
// With the shell's own operations.
std::expected<transom::ApplicationContext, std::string> build_application_context(transom::AssetTable assets);

}  // namespace brimvale::generated
