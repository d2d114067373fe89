# How the test executables are compiled.
#
# Test sources are compiled without optimisation: what they test is the
# libraries, which keep the build type's flags, and optimising GoogleTest's
# macros took twice the compile time of the rest of a test file.
#
# They share one precompiled header of the standard library, nlohmann/json and
# GoogleTest (measured: about a tenth off each test file; the libraries, at
# -O2, gained nothing from one and are left without). GCC takes a
# precompiled header only when the optimisation and position-independence
# flags match, so the host is itself a test-like executable with the same
# options.

option(LH_PCH "Precompile the headers every test file includes" ON)
set(LH_TEST_CXX_OPTIONS "-O0" CACHE STRING "Extra compile options of test executables")

set(LH_PCH_TEST_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)

function(lh_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    lh_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call once, after every target is defined: every executable that links
# GoogleTest is a test executable.
function(lh_configure_test_executables)
  lh_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(tests "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST links OR "GTest::gtest_main" IN_LIST links)
      list(APPEND tests ${target})
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()

  foreach(target IN LISTS tests)
    target_compile_options(${target} PRIVATE ${LH_TEST_CXX_OPTIONS})
  endforeach()
  if(NOT LH_PCH)
    return()
  endif()

  set(host_source ${PROJECT_BINARY_DIR}/pch/pch_host_main.cpp)
  file(WRITE ${host_source} "int main() { return 0; }\n")
  add_executable(lh_pch_test ${host_source})
  target_link_libraries(lh_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_compile_options(lh_pch_test PRIVATE ${LH_TEST_CXX_OPTIONS})
  target_precompile_headers(lh_pch_test PRIVATE ${LH_PCH_TEST_HEADERS})
  set_target_properties(lh_pch_test PROPERTIES EXCLUDE_FROM_ALL TRUE)
  foreach(target IN LISTS tests)
    target_precompile_headers(${target} REUSE_FROM lh_pch_test)
  endforeach()
endfunction()
