# stretch_bench: dravel_stretch side by side with Rubber Band R3 (Debian's
# librubberband-dev), which is linked here only, never into the library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RUBBERBAND QUIET IMPORTED_TARGET rubberband)

pkg_check_modules(FFTW3_DOUBLE REQUIRED IMPORTED_TARGET fftw3)

add_executable(stretch_bench ${CMAKE_CURRENT_LIST_DIR}/stretch_bench.cpp)
# Double-precision FFTW only for the bench's own spectral measures; the WAV
# reader for an optional music file in the speed section.
target_link_libraries(stretch_bench PRIVATE dravel_stretch dravel_mess dravel_wavio
                      PkgConfig::FFTW3_DOUBLE)
if(RUBBERBAND_FOUND)
  target_link_libraries(stretch_bench PRIVATE PkgConfig::RUBBERBAND)
  target_compile_definitions(stretch_bench PRIVATE DRAVEL_HAVE_RUBBERBAND)
else()
  message(STATUS "stretch_bench: rubberband not found, measuring dravel_stretch alone")
endif()
