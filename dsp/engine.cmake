# Extra tests of the delay-line engine: the library's exports, and creation
# under failing allocations.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_NM)
  add_test(NAME dsp_exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:dravel_dsp>
                   -DHEADER=${CMAKE_CURRENT_LIST_DIR}/dravel_dsp.h -DMACRO=DV_DSP_API
                   -P ${PROJECT_SOURCE_DIR}/cmake/exports_check.cmake)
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
