# Installation: both libraries with their headers, both programs, a CMake
# package (find_package(dravel)) and pkg-config files, so that a host finds
# dravel_dsp and dravel_stretch either way.
include(CMakePackageConfigHelpers)

# Installed programs find the libraries beside them in ../lib; RUNPATH, so an
# LD_LIBRARY_PATH set by the user still takes precedence.
set_property(TARGET dravel-wav dravel-check APPEND PROPERTY
             INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_property(TARGET dravel_dsp PROPERTY PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/dsp/dravel_dsp.h)

set(dravel_install_libs dravel_dsp)
get_target_property(dravel_stretch_imported dravel_stretch IMPORTED)
if(NOT dravel_stretch_imported)
  set_property(TARGET dravel_stretch PROPERTY PUBLIC_HEADER
               ${PROJECT_SOURCE_DIR}/stretch/dravel_stretch.h)
  list(APPEND dravel_install_libs dravel_stretch)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/stretch/dravel_stretch.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(TARGETS ${dravel_install_libs} EXPORT dravelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS dravel-wav dravel-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT dravelTargets NAMESPACE dravel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dravel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dravelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dravelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dravel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dravelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dravelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dravel)

file(RELATIVE_PATH DRAVEL_PC_UP "/r/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/r")
foreach(pc dravel_dsp dravel_stretch)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# A host program in plain C, built against the installed tree both ways.
if(DRAVEL_TESTS AND NOT DRAVEL_SANITIZE)
  add_test(NAME install.host_program_builds_against_installed_tree
           COMMAND bash ${PROJECT_SOURCE_DIR}/install/install_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER})
  set_tests_properties(install.host_program_builds_against_installed_tree
                       PROPERTIES LABELS nosan TIMEOUT 300)
endif()
