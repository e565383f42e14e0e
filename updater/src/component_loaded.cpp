// The program's way to the update component: libbrimvale-update.so, opened from the
// executable's folder on first use.
#include "component_open.hpp"
#include "transom/platform/module.hpp"

namespace brimvale::update::detail {

std::expected<const ComponentEntries*, std::string> open_component() {
  auto module = transom::platform::open_module_beside_executable(COMPONENT_FILE);
  if (!module) return std::unexpected(module.error());
  auto table = module->symbol(BRIMVALE_UPDATE_COMPONENT_SYMBOL);
  if (!table) return std::unexpected(table.error());
  using Table = const ComponentEntries* (*)();
  return reinterpret_cast<Table>(*table)();
}

}  // namespace brimvale::update::detail
