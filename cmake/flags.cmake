# Floating point: results must be the same samples however a range is split, and
# tests compare exact values, so the compiler may neither contract nor reassociate.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Every symbol bound at load and the relocation table read-only thereafter, as Debian's
# hardening flags link (`-z relro` is already ld's default there).
add_link_options(LINKER:-z,now)

# The linker, as -fuse-ld takes it; empty keeps the toolchain's own (GNU ld), which the
# release builds use. The dev preset links with lld: its tests link some forty programs, each
# against most of the libraries, and lld takes a fraction of GNU ld's CPU time for that.
set(MERROW_LINKER "" CACHE STRING "Linker for -fuse-ld (e.g. lld); empty for the toolchain's default")
if(MERROW_LINKER)
  add_link_options(-fuse-ld=${MERROW_LINKER})
endif()

# Warnings apply to our own targets only (third-party headers come in as SYSTEM).
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
option(MERROW_WERROR "Treat warnings in our own code as errors" OFF)
if(MERROW_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

# The dev preset keeps assertions on in an optimised build.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
# Line tables only: backtraces, sanitizer reports and a debugger's stepping keep file and line,
# and a test file compiles about a third faster than with full debug info (`make test` on a
# two-core CI machine pays for every object). The asan preset (Debug) keeps full debug info.
string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# Batched sources are included by absolute path, so __FILE__ (in assert and the test macros)
# would carry the clone's folder and no other clone could take the compiler cache's objects.
# Files are named from the source root instead.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# A comma-separated -fsanitize list, e.g. address,undefined,float-cast-overflow (GCC's
# "undefined" leaves float-cast-overflow out), thread, or realtime (clang only).
set(MERROW_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize takes them")
if(MERROW_SANITIZE)
  add_compile_options(-fsanitize=${MERROW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MERROW_SANITIZE})
endif()

# libstdc++ 12 hides <expected> from clang behind a feature macro that older clangs (16)
# report conservatively, so every clang build (fuzz, rtsan) states it where it is low.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("
    #if __cpp_concepts < 202002L
    #error concepts macro too low for <expected>
    #endif
    int main() { return 0; }" MERROW_CLANG_CONCEPTS_MACRO_OK)
  if(NOT MERROW_CLANG_CONCEPTS_MACRO_OK)
    add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
endif()

# Fuzz builds (clang, libFuzzer): everything is instrumented for coverage and ASan; the
# fuzz executables themselves link the libFuzzer driver.
option(MERROW_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(MERROW_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# MERROW_TEST_OPT (e.g. -O1) compiles the test programs' own sources at that level, the
# libraries they test staying as the build type has them. The dev preset sets it: its cold
# build compiles the tests' sources as much as all the libraries', and the code the tests spend
# their time in is the libraries'. GCC's maybe-uninitialized analysis below -O2 reports values
# moved out of optionals that -O2 sees through, so it is off there; the presets that keep the
# build type's level (release-tests, tsan) still warn on the tests. A test program whose tests
# spend their time in code inlined into its own sources (DSP templates from headers) keeps the
# build type's level: its target sets the property MERROW_TEST_KEEP_OPT. Called once every
# target is defined.
set(MERROW_TEST_OPT "" CACHE STRING "Optimisation flag for the test programs' own sources; empty keeps the build type's")
function(merrow_apply_test_opt)
  if(NOT MERROW_TEST_OPT)
    return()
  endif()
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(keep ${target} MERROW_TEST_KEEP_OPT)
      if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::" AND NOT keep)
        target_compile_options(${target} PRIVATE ${MERROW_TEST_OPT} -Wno-maybe-uninitialized)
      endif()
    endforeach()
  endwhile()
endfunction()
