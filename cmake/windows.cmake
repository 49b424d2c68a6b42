# Windows DLLs: besides MinGW's import library (libNAME.dll.a), an import
# library for MSVC hosts (NAME.lib) made by dlltool from the module
# definition the linker writes (NAME.def, the export table as text). Both
# are installed with the DLL.
find_program(DRAVEL_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool x86_64-w64-mingw32-dlltool dlltool
             REQUIRED)

function(dravel_msvc_import_library target)
  set(dir $<TARGET_FILE_DIR:${target}>)
  target_link_options(${target} PRIVATE "-Wl,--output-def,$<TARGET_FILE_DIR:${target}>/${target}.def")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DRAVEL_DLLTOOL} -m i386:x86-64 -d ${target}.def
            -D $<TARGET_FILE_NAME:${target}> -l ${target}.lib
    WORKING_DIRECTORY ${dir}
    VERBATIM)
  install(FILES ${dir}/${target}.lib ${dir}/${target}.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
