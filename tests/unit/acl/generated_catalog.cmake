# Emitted catalogs for the ACL tests and benchmark:
#   acl_generated_catalog  transom/permissions + desktop/capabilities/default.json (brimvale::generated)
#   acl_sample_catalog     tests/unit/acl/sample (acl_sample), what the shell's own files leave out
include_guard(GLOBAL)
get_filename_component(ACL_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(NOT TARGET contextgen_catalog)
  include(${ACL_REPO_ROOT}/tools/contextgen/catalog_emit.cmake)
endif()

add_executable(acl_emit_driver ${CMAKE_CURRENT_LIST_DIR}/emit_driver.cpp)
target_link_libraries(acl_emit_driver PRIVATE contextgen_catalog)

# acl_emit_catalog(<target> <namespace> <name> <permissions dir> <capability file>)
function(acl_emit_catalog target namespace name permissions capability)
  set(out ${CMAKE_BINARY_DIR}/generated/acl)
  file(GLOB inputs CONFIGURE_DEPENDS ${permissions}/*.json)
  add_custom_command(
    OUTPUT ${out}/${name}.hpp ${out}/${name}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND acl_emit_driver --namespace=${namespace} ${permissions} ${out}/${name}.hpp ${out}/${name}.cpp ${capability}
    DEPENDS acl_emit_driver ${inputs} ${capability}
    COMMENT "Emitting ${name}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${name}.cpp)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC transom_acl)
endfunction()

acl_emit_catalog(acl_generated_catalog brimvale::generated acl_catalog
                 ${TRANSOM_PERMISSIONS_DIR} ${ACL_REPO_ROOT}/desktop/capabilities/default.json)
acl_emit_catalog(acl_sample_catalog acl_sample acl_sample_catalog
                 ${CMAKE_CURRENT_LIST_DIR}/sample/permissions ${CMAKE_CURRENT_LIST_DIR}/sample/capability.json)
