// An update component of another build: it exports the table under the right name, but with
// another table number. The program must refuse it rather than call into it.
#include "brimvale/update/component.hpp"

namespace {
const brimvale::update::ComponentEntries entries{.abi = brimvale::update::COMPONENT_ABI + 1};
}

extern "C" const brimvale::update::ComponentEntries* brimvale_update_component() { return &entries; }
