# Shared compile settings and helpers for every target of the project.

add_library(tolvane_options INTERFACE)
target_compile_options(tolvane_options INTERFACE -Wall -Wextra)
if(TOLVANE_WARNINGS_AS_ERRORS)
  target_compile_options(tolvane_options INTERFACE -Werror)
endif()
target_include_directories(tolvane_options INTERFACE ${PROJECT_SOURCE_DIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports false -Wrestrict overlaps in inlined std::string code at -O3.
  target_compile_options(tolvane_options INTERFACE -Wno-restrict)
endif()

if(TOLVANE_SANITIZE)
  set(_san "-fsanitize=${TOLVANE_SANITIZE}" -fno-omit-frame-pointer)
  if(TOLVANE_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang 14 cannot emit the function-type check for coroutine frames
      # ("Cannot represent a difference across sections").
      list(APPEND _san -fno-sanitize=function)
    endif()
  endif()
  if(TOLVANE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that TSan ignores thread fences; asio's handler invocation
    # uses them around the connect's handlers, which run on one thread.
    list(APPEND _san -Wno-tsan)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

if(TOLVANE_BUILD_FUZZ)
  # Fuzzing wants optimised code with line information whatever the build
  # type (assertions stay as the build type has them), and coverage feedback
  # from the libraries under test, not only from the fuzz entry points.
  add_compile_options(-O2 -g -fsanitize=fuzzer-no-link)
endif()

# Sources of a module: every .cpp below DIR except tests, benchmarks and fuzz entries.
function(tolvane_module_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER _all EXCLUDE REGEX "_test\\.(cpp|c)$")
  list(FILTER _all EXCLUDE REGEX "/testdata/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Adds TARGETS to "<label>_tests", which builds what the tests of LABEL run,
# so that a tree that runs only those tests (ctest -L LABEL) builds nothing else.
function(tolvane_label_targets label)
  if(NOT TARGET ${label}_tests)
    add_custom_target(${label}_tests)
  endif()
  add_dependencies(${label}_tests ${ARGN})
endfunction()

# One GoogleTest binary per module: every *_test.cpp directly in DIR.
# Extra arguments are the libraries it links. LABELS go to CTest.
function(tolvane_add_tests name dir)
  if(NOT TOLVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE tolvane_options ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # An empty LABELS value would swallow the next property name, so it is left out.
  set(_properties TIMEOUT 300)
  if(T_LABELS)
    list(APPEND _properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
  foreach(_label ${T_LABELS})
    tolvane_label_targets(${_label} ${name})
  endforeach()
endfunction()
