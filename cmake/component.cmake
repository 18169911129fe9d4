# merrow_component(<name> [DEPS targets...] [PRIVATE_DEPS targets...] [TEST_DEPS targets...]
#                  [MODULES targets...])
#
# One static library per component folder: sources in src/, public headers in
# include/<name>/, GoogleTest sources in tests/ built into <name>-tests and
# registered with the ctest label <name>. A component split into modules (see
# merrow_module) passes them as MODULES: <name> is then an umbrella over them.
#
# MERROW_SOURCE_EXCLUDE (a regex, empty by default) leaves matching source and test
# files out of every component; it lets one engineer build a component while files
# another is still writing sit beside theirs.
set(MERROW_SOURCE_EXCLUDE "" CACHE STRING "Regex of source files to leave out of the build")

function(merrow_component name)
  cmake_parse_arguments(C "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;MODULES" ${ARGN})
  set(sources "")
  if(C_MODULES)
    list(APPEND C_DEPS ${C_MODULES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(MERROW_SOURCE_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${MERROW_SOURCE_EXCLUDE}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS} project_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${C_DEPS})
  endif()

  if(MERROW_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(MERROW_SOURCE_EXCLUDE)
      list(FILTER tests EXCLUDE REGEX "${MERROW_SOURCE_EXCLUDE}")
    endif()
    if(tests)
      add_executable(${name}-tests ${tests})
      target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${name}-tests PRIVATE ${name} ${C_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main project_warnings)
      gtest_discover_tests(${name}-tests
        PROPERTIES LABELS ${name}
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# merrow_module(<target> <folder> [RECURSE] [MATCH regex] [EXCLUDE regex] [DEPS targets...]
#               [PRIVATE_DEPS targets...])
#
# One module of a component: a static library of the sources in src/<folder>/ (with RECURSE,
# its subfolders' too; those whose file name matches MATCH, without those matching EXCLUDE),
# linking only what the module itself uses. Public headers stay under the component's
# include/<component>/<folder>/.
function(merrow_module target folder)
  cmake_parse_arguments(M "RECURSE" "MATCH;EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp)
  endif()
  if(M_MATCH)
    list(FILTER sources INCLUDE REGEX "/${M_MATCH}[^/]*$")
  endif()
  if(M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${M_EXCLUDE}[^/]*$")
  endif()
  if(MERROW_SOURCE_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${MERROW_SOURCE_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS} project_warnings)
endfunction()

# merrow_refuse_links(<target> REFUSED targets... [WHY text])
#
# Stops the configuration when <target> links one of the REFUSED libraries, itself or through
# the libraries it links; checked once every folder has declared its targets.
function(merrow_refuse_links target)
  cmake_parse_arguments(R "" "WHY" "REFUSED" ${ARGN})
  # A deferred call reads its arguments when it runs: they are written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
                 CALL _merrow_check_refused_links [[${target}]] [[${R_WHY}]] ${R_REFUSED})")
endfunction()

function(_merrow_check_refused_links target why)
  set(refused ${ARGN})
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    # A static library's private dependencies reach the libraries over it as $<LINK_ONLY:...>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item IN_LIST refused)
      message(FATAL_ERROR "${target} links ${item}: ${why}")
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND pending ${next})
    endif()
  endwhile()
endfunction()

# merrow_fuzz_target(<name> <source> LIBS targets...): a libFuzzer executable, built only
# with the fuzz preset. Run it by hand: build/fuzz/<dir>/<name> -max_total_time=600 corpus/
# The fuzz preset lists every such target in build/fuzz/fuzz-targets.txt (one name a line),
# which scripts/fuzz-smoke.sh runs. Builds with tests make the same source and libraries a
# plain executable, <name>-replay, and the test fuzz-replay.<name> runs it once on each seed
# of fuzz/corpus/<name>: a target that no longer links (as batching can make happen) stops
# `make test`, not only the fuzz preset.
function(merrow_fuzz_target name source)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(MERROW_BUILD_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY MERROW_FUZZ_TARGETS ${name})
  elseif(MERROW_BUILD_TESTS)
    add_executable(${name}-replay ${source})
    target_link_libraries(${name}-replay PRIVATE ${F_LIBS} fuzz-replay)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
      set(corpus "")
    endif()
    add_test(NAME fuzz-replay.${name} COMMAND ${name}-replay ${corpus})
    set_tests_properties(fuzz-replay.${name} PROPERTIES LABELS fuzz-replay)
  endif()
endfunction()

function(merrow_write_fuzz_target_list)
  get_property(names GLOBAL PROPERTY MERROW_FUZZ_TARGETS)
  list(SORT names)
  list(JOIN names "\n" lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}\n")
endfunction()
if(MERROW_BUILD_FUZZ)
  # Written once every folder has declared its targets.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL merrow_write_fuzz_target_list)
endif()
