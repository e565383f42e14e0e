#pragma once
// What the generated sources of the application context define (see tools/contextgen).
#include <expected>
#include <string>

#include "transom/context.hpp"

namespace transom {
// The shell's parsers and loaders that the generated construction calls at run time.
using brimvale::update::parse_version;
std::optional<RgbaImage> load_default_window_icon();
}  // namespace transom

namespace brimvale::generated {

// The embedded asset table, from constants.
transom::AssetTable make_asset_table();

// The permission catalog, the access rules and the command authority built from them; every
// grant's window-label pattern is compiled by `compile_label` at run time.
std::expected<transom::CommandAuthority, std::string> make_command_authority(transom::LabelPatternCompiler compile_label);
std::expected<transom::CommandAuthority, std::string> make_command_authority();  // with new_label_pattern

// The whole context. An error is the debug form of the value that failed to parse; everything
// built before it has been released when this returns.
std::expected<transom::ApplicationContext, std::string> build_application_context(transom::AssetTable assets);

}  // namespace brimvale::generated
