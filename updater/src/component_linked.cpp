// The update component linked in: its table straight from component_entries.cpp, for tests and
// benchmarks that link the component's code.
#include "component_open.hpp"

extern "C" const brimvale::update::ComponentEntries* brimvale_update_component();

namespace brimvale::update::detail {

std::expected<const ComponentEntries*, std::string> open_component() { return brimvale_update_component(); }

}  // namespace brimvale::update::detail
