# Hardening of every binary the project builds. Linux: Debian's flags for
# its own packages (scripts/lib/build-flags: the strong stack protector,
# _FORTIFY_SOURCE, read-only relocations, immediate binding), the same that
# scripts/linux-deps builds log4cplus with; the build type sets the
# optimisation. Windows: address space layout randomisation and
# no-execute data (DYNAMIC_BASE, NX_COMPAT) in every PE file. Both are
# checked on the built files (tests/check_hardening.py).
if(WIN32)
  add_link_options("LINKER:--dynamicbase" "LINKER:--nxcompat")
  return()
endif()

function(ambrel_build_flags variable out)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/build-flags ${variable} --no-optimize
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/scripts/lib/build-flags)
ambrel_build_flags(CPPFLAGS cppflags)
ambrel_build_flags(CXXFLAGS cxxflags)
ambrel_build_flags(LDFLAGS ldflags)
foreach(flag IN LISTS cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE=")
    # glibc's checked functions need the optimiser, which a Debug build
    # (the sanitizers', the fuzz targets') goes without.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${cxxflags})
add_link_options(${ldflags})
