# cmake/FmxCompilerFlags.cmake: the language standard and the warnings of every build,
# the product's (CMakeLists.txt) and the fuzz project's (fuzz/CMakeLists.txt) alike.
#
# FMX_WERROR (default OFF) turns every warning into an error. It is for us: the presets
# of CMakePresets.json set it, and so scripts/test.sh and CI, and scripts/fuzz.sh sets it
# for the fuzz project. A package build (a distribution's, or cmake -S . -B build) leaves
# it off, so that a newer compiler's new warning does not stop a build that works.
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

option(FMX_WERROR "Treat warnings as errors (the developer and CI builds)" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(FMX_WERROR)
  add_compile_options(-Werror)
endif()
