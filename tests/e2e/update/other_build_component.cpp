// Update components that the program must refuse rather than call into, each exporting its table
// under the right name:
//   OTHER_TOKEN defined: a component of another build, which refers to the token symbol of that
//                        build; no program of this build defines it.
//   otherwise:           a component with this build's token whose table has another shape.
#include "brimvale/update/component.hpp"

#ifdef OTHER_TOKEN
extern "C" const char brimvale_update_build_0123456789abcdef[];
#define BUILD_SYMBOL brimvale_update_build_0123456789abcdef
#define ABI brimvale::update::COMPONENT_ABI
#else
#include "build_token.hpp"
extern "C" const char BRIMVALE_UPDATE_BUILD_SYMBOL[];
#define BUILD_SYMBOL BRIMVALE_UPDATE_BUILD_SYMBOL
#define ABI (brimvale::update::COMPONENT_ABI + 1)
#endif

namespace {
const brimvale::update::ComponentEntries entries{.abi = ABI, .build = BUILD_SYMBOL};
}

extern "C" const brimvale::update::ComponentEntries* brimvale_update_component() { return &entries; }
