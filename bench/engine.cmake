# Benchmark of the delay-line engine's audio path.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE dravel_dsp benchmark::benchmark)
