# fft_bench: the engine's own FFT beside FFTW3 (Debian's libfftw3-dev) and,
# when installed, kissfft (libkissfft-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F_BENCH REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(KISSFFT_BENCH QUIET IMPORTED_TARGET kissfft-float)

add_executable(fft_bench ${CMAKE_CURRENT_LIST_DIR}/fft_bench.cpp
               ${PROJECT_SOURCE_DIR}/stretch/stretch_fft.cpp)
target_include_directories(fft_bench PRIVATE ${PROJECT_SOURCE_DIR}/stretch)
target_link_libraries(fft_bench PRIVATE PkgConfig::FFTW3F_BENCH)
if(KISSFFT_BENCH_FOUND)
  target_link_libraries(fft_bench PRIVATE PkgConfig::KISSFFT_BENCH)
  target_compile_definitions(fft_bench PRIVATE DRAVEL_HAVE_KISSFFT)
endif()
# Compiled as in the library.
set_source_files_properties(${PROJECT_SOURCE_DIR}/stretch/stretch_fft.cpp
  PROPERTIES COMPILE_OPTIONS "-ffast-math;-ffp-contract=off")
