#pragma once
// The table that the generator's emitter wrote for src/index.html (compiled into this test).
#include "transom/assets.hpp"

namespace brimvale::generated {
transom::AssetTable make_asset_table();
}
