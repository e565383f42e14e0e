# contextgen_catalog: the generator's reader and emitter of the permission catalog and the access
# rules (see catalog_emit.hpp). Included from tools/contextgen/CMakeLists.txt, and by the ACL
# tests and benchmark when that is not there.
include_guard(GLOBAL)
find_package(nlohmann_json 3 REQUIRED)
add_library(contextgen_catalog STATIC ${CMAKE_CURRENT_LIST_DIR}/catalog_emit.cpp)
target_include_directories(contextgen_catalog PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(contextgen_catalog PUBLIC transom_acl PRIVATE transom_base nlohmann_json::nlohmann_json)
target_compile_features(contextgen_catalog PUBLIC cxx_std_23)
