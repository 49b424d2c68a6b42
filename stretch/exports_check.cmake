# cmake -DLIB=<library> -DHEADER=<dravel_stretch.h> -P exports_check.cmake
#
# Fails unless the library's defined dynamic symbols are exactly the
# functions the header declares (undecorated, nothing else leaking out), and
# unless the library is free of the fast-math start-up code that would
# change the floating-point mode of every process loading it.

find_program(NM nm REQUIRED)

file(READ "${HEADER}" text)
string(REGEX MATCHALL "DV_STRETCH_API[^(]*[ *](dv_stretch_[a-z_]+)\\(" decls "${text}")
set(wanted "")
foreach(d ${decls})
  string(REGEX REPLACE ".*(dv_stretch_[a-z_]+)\\($" "\\1" name "${d}")
  list(APPEND wanted ${name})
endforeach()
list(REMOVE_DUPLICATES wanted)
list(SORT wanted)
list(LENGTH wanted count)
if(count EQUAL 0)
  message(FATAL_ERROR "no declarations found in ${HEADER}")
endif()

execute_process(COMMAND ${NM} -D --defined-only "${LIB}"
  OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${dyn}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    set(sym "${CMAKE_MATCH_1}")
    # Symbols every shared object defines for the loader.
    if(NOT sym MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      list(APPEND found "${sym}")
    endif()
  endif()
endforeach()
list(SORT found)

if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "exports differ from the header\n  header:  ${wanted}\n  library: ${found}")
endif()

execute_process(COMMAND ${NM} "${LIB}" OUTPUT_VARIABLE all ERROR_QUIET)
if(all MATCHES "set_fast_math")
  message(FATAL_ERROR "${LIB} contains set_fast_math: it was linked with -ffast-math")
endif()
message(STATUS "${count} exports match the header; no fast-math start-up code")
