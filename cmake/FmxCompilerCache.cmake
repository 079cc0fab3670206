# cmake/FmxCompilerCache.cmake: compile through ccache when it is installed.
#
# A rebuild after a branch switch, a `git stash` or a fresh build folder then reads the
# objects it has compiled before instead of compiling them again. Nothing changes when
# ccache is missing (a clean CI machine gains nothing from it anyway: its cache is empty).
#
#   -DFMX_CCACHE=OFF                     never use ccache
#   -DCMAKE_CXX_COMPILER_LAUNCHER=...    a launcher of your own; this file leaves it alone
#
# The test programs use a precompiled header (cmake/FmxTestBuild.cmake). ccache caches
# objects that include one only with the sloppiness pch_defines,time_macros, so the
# launcher sets that for ccache's own run unless CCACHE_SLOPPINESS is set already.

include_guard(GLOBAL)

option(FMX_CCACHE "Compile through ccache when it is installed" ON)

if(FMX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(FMX_CCACHE_PROGRAM ccache DOC "ccache, the compiler cache")
  if(FMX_CCACHE_PROGRAM)
    if(DEFINED ENV{CCACHE_SLOPPINESS})
      set(_fmx_launcher ${FMX_CCACHE_PROGRAM})
    else()
      set(_fmx_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${FMX_CCACHE_PROGRAM})
    endif()
    set(CMAKE_C_COMPILER_LAUNCHER ${_fmx_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_fmx_launcher})
    unset(_fmx_launcher)
    message(STATUS "Compiler cache: ${FMX_CCACHE_PROGRAM}")
  endif()
endif()
