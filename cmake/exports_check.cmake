# cmake -DNM=<nm> -DLIB=<shared library> -DHEADER=<public header>
#       -DMACRO=<export macro> -P exports_check.cmake
#
# A library of ours must export exactly the functions its header marks with
# the export macro, under their plain C names, and nothing else: no C++
# symbols, no data, no helpers that slipped out. It must also be free of the
# fast-math start-up code that would change the floating-point mode of every
# process that loads it.
cmake_minimum_required(VERSION 3.20)
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
if(NOT NM)
  find_program(NM nm REQUIRED)
endif()

file(READ "${HEADER}" header)
string(REGEX MATCHALL "${MACRO}[^;(]*[ *]dv_[a-z0-9_]+[ \t]*\\(" decls "${header}")
set(declared "")
foreach(decl IN LISTS decls)
  string(REGEX REPLACE ".*[ *](dv_[a-z0-9_]+)[ \t]*\\($" "\\1" name "${decl}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "no ${MACRO} declarations found in ${HEADER}")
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
    # Symbols every shared object defines for the loader.
    if(name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      continue()
    endif()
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

execute_process(COMMAND "${NM}" "${LIB}" OUTPUT_VARIABLE all ERROR_QUIET)
if(all MATCHES "set_fast_math")
  string(APPEND problems "  contains set_fast_math: it was linked with -ffast-math\n")
endif()

if(problems)
  message(FATAL_ERROR "exports of ${LIB} differ from ${HEADER}:\n${problems}")
endif()
message(STATUS "${count} functions exported, as declared; no fast-math start-up code")
