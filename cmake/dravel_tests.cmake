# How a test program is made, the same way in every folder.
#
# Test names: every CTest name starts with the folder of its test, then a
# dot: "dsp.Engine.KeepsItsLatency", "wav.Umstimmen.StandardlaufBei48kHz",
# "lv2.tools.listing", so `ctest -R '^wav\.'` picks one folder's tests.
# Test programs are named <folder>_<what>_test.

# dravel_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...]
#              [TEST_PREFIX prefix] [TIMEOUT seconds])
# A GoogleTest program NAME from its sources, linked with LIBS and gtest's
# main; every test in it is registered with CTest under its suite and name,
# carrying LABELS ("concurrency": also run under ThreadSanitizer; "nosan":
# not run under the sanitizers). Each CTest name starts with the folder's
# name and a dot; TEST_PREFIX replaces that, for a second build of the same
# tests (e.g. "mess.basis."). TIMEOUT ends a test that
# runs longer than so many seconds (without it CTest waits for days).
function(dravel_gtest name)
  cmake_parse_arguments(T "" "TEST_PREFIX;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT DEFINED T_TEST_PREFIX)
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
    set(T_TEST_PREFIX "${folder}.")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(properties)
    gtest_discover_tests(${name} TEST_PREFIX "${T_TEST_PREFIX}"
                         PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${T_TEST_PREFIX}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# dravel_nomem_test(NAME SOURCE src LIBS lib...)
# A plain C program that replaces malloc for the whole process (glibc only)
# and fails each allocation of a creation in turn. A sanitizer cannot share
# the replaced malloc, so it is built and run only without one.
function(dravel_nomem_test name)
  cmake_parse_arguments(T "" "SOURCE" "LIBS" ${ARGN})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR DRAVEL_SANITIZE)
    return()
  endif()
  add_executable(${name} ${T_SOURCE})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_options(${name} PRIVATE -Wpedantic)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  string(REGEX REPLACE "^${folder}_(.*)_test$" "${folder}.\\1" test ${name})
  add_test(NAME ${test} COMMAND ${name})
  set_tests_properties(${test} PROPERTIES LABELS nosan)
endfunction()
