# Benchmarks of the analysis FIFO (write and read throughput, and a real
# producer thread against a reader) and of the engine switcher's fade.
find_package(Threads REQUIRED)
add_executable(fifo_bench ${CMAKE_CURRENT_LIST_DIR}/fifo_bench.cpp)
target_link_libraries(fifo_bench PRIVATE dravel_dsp benchmark::benchmark Threads::Threads)
add_executable(switch_bench ${CMAKE_CURRENT_LIST_DIR}/switch_bench.cpp)
target_link_libraries(switch_bench PRIVATE dravel_dsp benchmark::benchmark)
