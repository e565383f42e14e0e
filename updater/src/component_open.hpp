#pragma once
// How update_component (component.cpp) gets the table: from the module beside the executable
// (component_loaded.cpp, the program) or from the code linked in (component_linked.cpp, tests
// and benchmarks). Exactly one of the two is linked.
#include <expected>
#include <string>

#include "brimvale/update/component.hpp"

namespace brimvale::update::detail {

// The exported table, or the reason there is none.
std::expected<const ComponentEntries*, std::string> open_component();

}  // namespace brimvale::update::detail
