# The FIFO's indices run modulo 2^32. Reaching the wrap through the public
# interface takes 2^32 samples, so this program compiles the FIFO source
# itself (not the library) and places the indices just below the wrap.
add_executable(dsp_fifo_wrap_test ${CMAKE_CURRENT_SOURCE_DIR}/fifo_wrap_test.cc)
target_include_directories(dsp_fifo_wrap_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The source defines the exported functions; here they are simply local.
target_compile_definitions(dsp_fifo_wrap_test PRIVATE DRAVEL_DSP_BUILD)
target_link_libraries(dsp_fifo_wrap_test PRIVATE GTest::gtest_main Threads::Threads)
gtest_discover_tests(dsp_fifo_wrap_test DISCOVERY_TIMEOUT 60)

# Out of memory at creation, and no allocation in any later call: replaces
# malloc for the whole process (glibc only), which a sanitizer cannot share,
# so it is built and run only without one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT DRAVEL_SANITIZE)
  add_executable(dsp_fifo_nomem_test ${CMAKE_CURRENT_LIST_DIR}/fifo_nomem_test.c)
  target_link_libraries(dsp_fifo_nomem_test PRIVATE dravel_dsp)
  target_compile_options(dsp_fifo_nomem_test PRIVATE -Wpedantic)
  add_test(NAME dsp_fifo_nomem COMMAND dsp_fifo_nomem_test)
  set_tests_properties(dsp_fifo_nomem PROPERTIES LABELS nosan)
endif()
