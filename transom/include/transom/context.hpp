#pragma once
// The compiled application context: everything the program knows without asking anyone.
// Built once, on the context thread, by the generated code; read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transom/acl.hpp"
#include "transom/assets.hpp"
#include "transom/config.hpp"
#include "transom/image.hpp"
#include "transom/semver.hpp"

namespace transom {

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct ApplicationContext {
  ApplicationConfig config;
  ProductInfo product_info;
  std::optional<std::vector<std::uint8_t>> reserved_bytes;  // always absent
  std::optional<RgbaImage> default_window_icon;
  CommandAuthority command_authority;
  std::unique_ptr<EmbeddedAssets> assets;
  std::optional<std::vector<std::string_view>> extra_page_scripts;  // always absent
};

}  // namespace transom
