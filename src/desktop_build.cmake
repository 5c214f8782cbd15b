# Build-time inputs of the desktop program's modules: the asset tables
# (packed by tools/asset_packer), the version and the build-tree web root.

# Generates OUTPUT (a .cpp defining FUNCTION) from the web root INPUT.
function(tolvane_asset_table output input function)
  # CONFIGURE_DEPENDS: an added or removed file re-runs the configuration.
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${input}/*)
  add_custom_command(
    OUTPUT ${output}
    COMMAND asset_packer ${input} ${output} ${function}
    DEPENDS asset_packer ${_files}
    COMMENT "Packing ${input} into an asset table"
    VERBATIM)
endfunction()

# The embedded front end: frontend/dist once it is built, else the fixture.
set(_dist ${PROJECT_SOURCE_DIR}/frontend/dist)
set(_fixture ${CMAKE_CURRENT_LIST_DIR}/app_context/testdata/fixture_web_root)
# Watched even while absent, so that a dist built later is picked up.
file(GLOB _dist_top CONFIGURE_DEPENDS ${_dist}/*)
if(EXISTS ${_dist}/index.html)
  set(_web_root ${_dist})
else()
  set(_web_root ${_fixture})
endif()

tolvane_asset_table(${CMAKE_CURRENT_BINARY_DIR}/app_context/embedded_asset_table.cpp ${_web_root} embedded_asset_table)
target_sources(app_lib PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/app_context/embedded_asset_table.cpp)

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(app_lib PUBLIC PkgConfig::BROTLIDEC)

set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_context/identity.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOLVANE_APP_VERSION=\"${PROJECT_VERSION}\"")
# The gateway's web-root search knows the front end's build output of this tree.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_shell/embedded_gateway.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOLVANE_BUILD_TREE_WEB_ROOT=\"${_dist}\"")

# The table tests also read the fixture through a table of its own.
if(TARGET app_app_context_tests)
  tolvane_asset_table(${CMAKE_CURRENT_BINARY_DIR}/app_context/fixture_asset_table.cpp ${_fixture} fixture_asset_table)
  target_sources(app_app_context_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/app_context/fixture_asset_table.cpp)
  target_link_libraries(app_app_context_tests PRIVATE OpenSSL::Crypto)
  target_compile_definitions(app_app_context_tests PRIVATE
    TOLVANE_FIXTURE_WEB_ROOT="${_fixture}" TOLVANE_EMBEDDED_WEB_ROOT="${_web_root}")
endif()
