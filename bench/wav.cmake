# Benchmarks of dravel-wav's parts: reading and writing a long file, and the
# DFT-maximum estimator over nine seconds (plain loop against vector kernel).
add_executable(wav_bench ${CMAKE_CURRENT_LIST_DIR}/wav_bench.cpp)
target_link_libraries(wav_bench PRIVATE dravel_wavio dravel_mess benchmark::benchmark)
