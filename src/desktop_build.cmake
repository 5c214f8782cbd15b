# Build-time inputs of the desktop program's modules: the asset tables
# (packed by tools/asset_packer), the version and the build-tree web root.

set(TOLVANE_ASSET_TABLE_CACHE ${PROJECT_SOURCE_DIR}/.cache/asset-tables CACHE PATH
  "Packed asset tables by content, shared by the build trees of this checkout")

# Generates OUTPUT (a .cpp defining FUNCTION) from the web root INPUT. The
# packer lists what it read as OUTPUT's inputs, so any change below INPUT
# re-runs it, and it rewrites OUTPUT only when the content differs.
function(tolvane_asset_table output input function)
  add_custom_command(
    OUTPUT ${output}
    COMMAND asset_packer ${input} ${output} ${function}
            --cache ${TOLVANE_ASSET_TABLE_CACHE} --depfile ${output}.d
    DEPENDS asset_packer
    DEPFILE ${output}.d
    COMMENT "Packing ${input} into an asset table"
    VERBATIM)
endfunction()

# The embedded front end is the built page, never a stand-in: without it the
# desktop program could not serve its window or find its gateway's web root.
set(_dist ${PROJECT_SOURCE_DIR}/frontend/dist)
if(NOT EXISTS ${_dist}/index.html)
  message(FATAL_ERROR
    "${_dist}/index.html does not exist: the desktop program embeds the built web page, "
    "so build the page first with\n"
    "  ${PROJECT_SOURCE_DIR}/scripts/build-page\n"
    "and configure again (or configure with -DTOLVANE_BUILD_PROGRAMS=OFF to build without the programs).")
endif()

set(_embedded_table ${CMAKE_CURRENT_BINARY_DIR}/app_context/embedded_asset_table.cpp)
tolvane_asset_table(${_embedded_table} ${_dist} embedded_asset_table)
# Only what serves the window links the table, so nothing else waits for the packing.
add_library(app_embedded_page OBJECT ${_embedded_table})
target_link_libraries(app_embedded_page PRIVATE tolvane_options)

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(app_lib PUBLIC PkgConfig::BROTLIDEC)

set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_context/identity.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOLVANE_APP_VERSION=\"${PROJECT_VERSION}\"")
# The gateway's web-root search knows the front end's build output of this tree.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_shell/embedded_gateway.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOLVANE_BUILD_TREE_WEB_ROOT=\"${_dist}\"")

# The table tests read the fixture through a table of their own, and check the
# embedded table against the page it was packed from.
if(TARGET app_app_context_tests)
  set(_fixture ${CMAKE_CURRENT_LIST_DIR}/app_context/testdata/fixture_web_root)
  tolvane_asset_table(${CMAKE_CURRENT_BINARY_DIR}/app_context/fixture_asset_table.cpp ${_fixture} fixture_asset_table)
  target_sources(app_app_context_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/app_context/fixture_asset_table.cpp)
  target_link_libraries(app_app_context_tests PRIVATE app_embedded_page OpenSSL::Crypto)
  target_compile_definitions(app_app_context_tests PRIVATE
    TOLVANE_FIXTURE_WEB_ROOT="${_fixture}" TOLVANE_EMBEDDED_WEB_ROOT="${_dist}")
endif()

# The shell context's tests build the context from the embedded page.
if(TARGET app_desktop_tests)
  target_link_libraries(app_desktop_tests PRIVATE app_embedded_page)
endif()
