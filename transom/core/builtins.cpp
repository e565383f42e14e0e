#include "app_state.hpp"

namespace transom::detail {

std::vector<std::unique_ptr<Plugin>> builtin_plugins() { return {}; }

}  // namespace transom::detail
