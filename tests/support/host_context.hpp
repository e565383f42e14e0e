#pragma once
// The context of a small test host of the shell: the given configuration, no grants, no assets,
// no icon. Hosts run the real shell and its plug-ins without the program's generated context.
#include <optional>
#include <utility>

#include "transom/context.hpp"

namespace transom::testing {

inline ApplicationContext host_context(ApplicationConfig config) {
  return ApplicationContext{
      .config = std::move(config),
      .product_info = {},
      .reserved_bytes = std::nullopt,
      .default_window_icon = std::nullopt,
      .command_authority = new_command_authority({}, {}),
      .assets = box_assets({}),
      .extra_page_scripts = std::nullopt,
  };
}

}  // namespace transom::testing
