# Extra tests of the delay-line engine. This file serves twice: included by
# dsp/CMakeLists.txt it registers the tests; run with cmake -P it is the
# exports check itself.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
  # The library must export exactly the functions its header marks with
  # DV_DSP_API, under their plain C names, and nothing else.
  #   -DNM=<nm> -DLIB=<shared library> -DHEADER=<dravel_dsp.h>
  file(READ "${HEADER}" header)
  string(REGEX MATCHALL "DV_DSP_API[^;(]*[ *]dv_[a-z0-9_]+[ \t]*\\(" decls "${header}")
  set(declared "")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE ".*[ *](dv_[a-z0-9_]+)[ \t]*\\($" "\\1" name "${decl}")
    list(APPEND declared ${name})
  endforeach()
  list(LENGTH declared count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no DV_DSP_API declarations found in ${HEADER}")
  endif()

  execute_process(COMMAND "${NM}" -D --defined-only "${LIB}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(exported "")
  set(problems "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
      set(type ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
      list(APPEND exported ${name})
      if(NOT type STREQUAL "T")
        string(APPEND problems "  exported but not a plain function (${type}): ${name}\n")
      endif()
    endif()
  endforeach()
  foreach(name IN LISTS exported)
    if(NOT name IN_LIST declared)
      string(APPEND problems "  exported, not declared in the header: ${name}\n")
    endif()
  endforeach()
  foreach(name IN LISTS declared)
    if(NOT name IN_LIST exported)
      string(APPEND problems "  declared in the header, not exported: ${name}\n")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "exports of ${LIB} differ from ${HEADER}:\n${problems}")
  endif()
  message(STATUS "${count} functions exported, as declared")
  return()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_NM)
  add_test(NAME dsp_exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:dravel_dsp>
                   -DHEADER=${CMAKE_CURRENT_LIST_DIR}/dravel_dsp.h
                   -P ${CMAKE_CURRENT_LIST_FILE})
endif()

# Replaces malloc for the whole process (glibc only), which a sanitizer
# cannot share: built and run only without one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT DRAVEL_SANITIZE)
  add_executable(dsp_engine_nomem_test ${CMAKE_CURRENT_LIST_DIR}/engine_nomem_test.c)
  target_link_libraries(dsp_engine_nomem_test PRIVATE dravel_dsp)
  target_compile_options(dsp_engine_nomem_test PRIVATE -Wpedantic)
  add_test(NAME dsp_engine_nomem COMMAND dsp_engine_nomem_test)
  set_tests_properties(dsp_engine_nomem PROPERTIES LABELS nosan)
endif()
