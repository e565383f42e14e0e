#include "app_state.hpp"
#include "transom/core_plugins.hpp"

namespace transom::detail {

// The core plug-ins and the bridge's channels, before the program's plug-ins.
std::vector<std::unique_ptr<Plugin>> builtin_plugins() { return core_plugins(); }

}  // namespace transom::detail
