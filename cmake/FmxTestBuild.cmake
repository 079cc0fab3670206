# cmake/FmxTestBuild.cmake: compile the test programs faster.
#
# Compiling the test sources takes about three quarters of a build's CPU time: every
# test file parses GoogleTest's headers, and the code its TEST and EXPECT macros expand
# to is large and slow to optimise. tests/CMakeLists.txt calls fmx_test_build_setup()
# after adding its folders, and every target defined under tests/ then gets
#   - FMX_TEST_COMPILE_OPTIONS (default -O0): test code is compiled without optimisation.
#     The libraries and programs under test (ctllib, flasher, updater, sim) keep the
#     build type's flags, and the tests run those exactly as they ship.
#   - one precompiled header for the programs that link GoogleTest: gtest.h and the
#     standard headers most test files include, compiled once per build (target
#     fmx_test_pch) and reused by every test program.
# A test program added to any tests/*/CMakeLists.txt gets both without further ado.
# Targets that tests/ adds from folders outside tests/ (bench/) are left as they are.

include_guard(GLOBAL)

set(FMX_TEST_COMPILE_OPTIONS -O0 CACHE STRING
  "Compile options added to the targets under tests/ (the code under test keeps its own)")
option(FMX_TEST_PCH "Use one precompiled header for the GoogleTest programs" ON)

# Every buildsystem target defined in DIR or a folder below it.
function(_fmx_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _fmx_targets_below(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(fmx_test_build_setup)
  set(tests_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(FMX_TEST_PCH)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fmx_test_pch.cc "// holds the tests' precompiled header\n")
    add_library(fmx_test_pch STATIC ${CMAKE_CURRENT_BINARY_DIR}/fmx_test_pch.cc)
    target_link_libraries(fmx_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(fmx_test_pch PRIVATE
      <gtest/gtest.h>
      <algorithm> <cstdint> <cstring> <filesystem> <fstream> <functional> <memory>
      <optional> <sstream> <string> <vector>)
  endif()

  _fmx_targets_below(${tests_dir} targets)
  foreach(target ${targets})
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(type ${target} TYPE)
    cmake_path(IS_PREFIX tests_dir "${source_dir}" NORMALIZE under_tests)
    if(NOT under_tests OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${FMX_TEST_COMPILE_OPTIONS})
    if(FMX_TEST_PCH AND type STREQUAL "EXECUTABLE" AND NOT target STREQUAL fmx_test_pch)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(libraries MATCHES "GTest::")
        target_precompile_headers(${target} REUSE_FROM fmx_test_pch)
      endif()
    endif()
  endforeach()
endfunction()
