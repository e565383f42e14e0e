# contextgen_assets: the generator's part for the embedded asset table (see assets_emit.hpp).
# Included by tools/contextgen/CMakeLists.txt, and by whatever else needs it first; defined once.
if(TARGET contextgen_assets)
  return()
endif()
add_library(contextgen_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets_emit.cpp)
target_include_directories(contextgen_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(contextgen_assets PRIVATE PkgConfig::BROTLI)
